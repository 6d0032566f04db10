// Added to the real panel by tests/shell/window_panel.cpp, after
// ui/e2e/page-measures.js (the measurements the browser test takes too):
// measures what WebKitGTK draws (the panel's symbols, the headline's size)
// and walks the panel through idle, live and one destination failing,
// stopping at each for the test's screenshot. Everything it finds goes out as
// a report.
(() => {
  const invoke = (name, args) => window.__relaydeck.invoke(name, args);
  const report = (tag, value) => invoke("configure", { i: 0, url: "report", key: JSON.stringify({ tag, value }) });
  const setState = (members) => invoke("configure", { i: 0, url: "state", key: JSON.stringify(members) });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  async function until(check, ms = 15000) {
    const end = Date.now() + ms;
    for (;;) {
      const v = check();
      if (v) return v;
      if (Date.now() > end) return undefined;
      await sleep(50);
    }
  }
  // Tells the test the panel shows `tag` and waits until it has looked.
  async function pause(tag, value = null) {
    await frames();
    await report(tag, value);
    while (!(await invoke("configure", { i: 0, url: "wait", key: tag }))) await sleep(100);
  }

  // The panel's symbols as this engine draws them in the panel's own font
  // stack, beside a character no font has (the box a missing glyph gets).
  function glyphs() {
    const family = getComputedStyle(document.body).fontFamily;
    const size = 40;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 96;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    const draw = (ch) => {
      ctx.clearRect(0, 0, 96, 96);
      ctx.font = `${size}px ${family}`;
      ctx.fillStyle = "#fff";
      ctx.fillText(ch, 20, 60);
      const data = ctx.getImageData(0, 0, 96, 96).data;
      let ink = 0;
      const mask = [];
      for (let k = 3; k < data.length; k += 4) {
        mask.push(data[k] > 64 ? 1 : 0);
        if (data[k] > 64) ink++;
      }
      return { ink, advance: Math.round(ctx.measureText(ch).width * 10) / 10, mask: mask.join("") };
    };
    const missing = draw("\u{10FFFD}");
    const out = [];
    for (const ch of ["\u3000", "●", "■", "▣", "↗", "×", "·"]) {
      const g = draw(ch);
      out.push({ ch, code: ch.codePointAt(0).toString(16), ink: g.ink, advance: g.advance, box: g.ink > 0 && g.mask === missing.mask });
    }
    return { size, family, missingInk: missing.ink, glyphs: out };
  }

  // The advance of the ideographic space inside the transmit button's text,
  // against the button's font size.
  function spaceInButton() {
    const button = document.querySelector("button.transmit");
    const text = button?.firstChild;
    if (!text || text.nodeType !== 3) return null;
    const at = text.textContent.indexOf("\u3000");
    if (at < 0) return null;
    const range = document.createRange();
    range.setStart(text, at);
    range.setEnd(text, at + 1);
    return { width: range.getBoundingClientRect().width, fontSize: Number.parseFloat(getComputedStyle(button).fontSize) };
  }

  const headlineSizes = () => window.__panelMeasures.headlineSizes();

  const click = (el) => el && el.click();
  const switchOf = (name) => document.querySelector(`article[aria-label="${name}"] [role=switch]`);

  // The live show's figures, kept fresh (the panel takes reports older than
  // 3.5 s for dead outputs and levels older than 0.9 s for no reading).
  let ports = {};
  let issues = {};
  let fresh;
  function live(now, state = "En directo", extra = {}) {
    return state === "En directo"
      ? { state, rate: 2480 + Math.round(Math.random() * 40), lost: 0, at: now, db: -14.2, levelAt: now, audioAt: now, ...extra }
      : { state, rate: 0, lost: 0, at: now, ...extra };
  }
  async function keepFresh(shape) {
    clearInterval(fresh);
    const tick = async () => {
      const s = await invoke("status", {});
      const now = s.now;
      ports = shape(now);
      await setState({ ports, videoAt: now, ...issues });
    };
    await tick();
    fresh = setInterval(tick, 300);
  }

  (async () => {
    await until(() => document.querySelector(".headline"));
    await document.fonts.ready;
    await document.fonts.load('40px "Relaydeck Symbols"', "\u3000●■▣↗×·").catch(() => []);
    await frames();
    await setState({ obs: true, cpu: 11.9, fps: 30, total: 0, lost: 0, live: false });
    await until(() => document.querySelector(".obs-button .indicator.lit"));
    await report("symbols", { ...glyphs(), space: spaceInButton() });
    await pause("idle", headlineSizes());

    // Live: three destinations chosen, OBS publishing, all three sending.
    for (const name of ["Facebook", "Instagram", "Twitch"]) click(switchOf(name));
    const s0 = await invoke("status", {});
    await setState({ input: true, since: s0.now - 3723000, inRate: 7480, inFps: 30, live: true, total: 111690, lost: 0 });
    await keepFresh((now) => ({ 1: live(now), 2: live(now), 4: live(now) }));
    await until(() => document.querySelector("button.transmit")?.textContent === "●　Transmitir a todas");
    click(document.querySelector("button.transmit"));
    await until(() => document.querySelector(".headline")?.textContent === "Enviando señal");
    await sleep(600);
    await pause("live", { ...headlineSizes(), space: spaceInButton() });

    // The test has made the window its minimum size.
    await until(() => innerWidth <= 790, 10000);
    await sleep(300);
    await pause("live-narrow", headlineSizes());

    // Instagram fails: the platform refuses it and it waits before the next try.
    await until(() => innerWidth > 1000, 10000);
    issues = { issue2: "Destino rechazado" };
    let retryAt;
    await keepFresh((now) => {
      retryAt ??= now + 16000;
      return { 1: live(now), 2: { state: "Reconectando", rate: 0, lost: 0, at: now, retryAt }, 4: live(now) };
    });
    await until(() => document.querySelector(".headline")?.textContent === "Reconectando salidas");
    await sleep(600);
    await pause("failing", headlineSizes());
    clearInterval(fresh);
    // The show is over, so the test's close request closes the window unasked.
    await setState({ ports: {}, input: false, live: false, armed: false });
    await report("done", null);
  })().catch((e) => report("error", String(e?.stack ?? e)));
})();
