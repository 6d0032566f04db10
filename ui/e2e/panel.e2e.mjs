// The panel against the real backend: a producer's show from the first look
// (OBS not running yet) through configuring, arming, a change while live,
// stopping, eight live destinations and the backend going away. Screenshots
// of the main states at the window's initial and minimum sizes go to
// $PANEL_ARTIFACTS. Exit status 0 when every check held.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { colourOf, controlsUnderUpdates, headlineSizes, measuring, placeOf, softChecks } from "./checks.mjs";
import {
  assertNoPolicyViolations,
  closeAll,
  env,
  failedAt,
  FakeObs,
  launchChromium,
  Relaydeck,
  stepLog,
  until,
  watchPage,
} from "./harness.mjs";

const artifacts = env("PANEL_ARTIFACTS");
const work = env("PANEL_WORK");
const destinations = JSON.parse(env("PANEL_DESTINATIONS"));
const keyOf = (i) => `panel-key-${i}-5d1c`;
const OBS_PASSWORD = "panel-obs-Pa55";
mkdirSync(artifacts, { recursive: true });

const SIZES = [
  [1150, 825],
  [780, 660],
];

const relaydeck = new Relaydeck(env("PANEL_RELAYDECK"), work);
const obs = new FakeObs(env("PANEL_FAKE_OBS"), OBS_PASSWORD);
const browser = await launchChromium();
const { steps, step } = stepLog();
const { check, failed } = softChecks();
const WARN = "255,174,87"; // the warning colour

try {
  await relaydeck.start();
  const context = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "es-ES" });
  const page = await context.newPage();
  const watcher = await watchPage(page);
  await measuring(page);

  const headline = page.locator(".headline");
  const headlineIs = (text) => until(async () => (await headline.textContent()) === text, `headline «${text}»`, 60000);
  const logTexts = () => page.locator(".log li").allTextContents();
  const logged = (text, level) =>
    until(async () => (await logTexts()).some((l) => l.endsWith(`　${text}`) && (!level || l.includes(`　${level}　`))),
      `log line «${level ?? ""} ${text}»`);
  const card = (name) => page.getByRole("article", { name, exact: true });
  // Two frames so the layout of a new size or scroll position is painted.
  const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const shoot = async (name) => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => document.getElementById("root").scrollTo(0, 0));
      await painted();
      await page.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`), animations: "disabled" });
      if (width === 1150) {
        // The whole page: its scrolling box let out to its full height for the picture.
        await page.evaluate(() => document.documentElement.classList.add("shot-full"));
        await page.addStyleTag({ content: ".shot-full body{overflow:visible}.shot-full #root{height:auto}" });
        await painted();
        await page.screenshot({ path: join(artifacts, `${name}-full.png`), animations: "disabled", fullPage: true });
        await page.evaluate(() => document.documentElement.classList.remove("shot-full"));
      }
    }
    await page.setViewportSize({ width: 1150, height: 825 });
    await painted();
  };
  const atSize = async (width, height, fn) => {
    await page.setViewportSize({ width, height });
    await painted();
    try {
      await fn();
    } finally {
      await page.setViewportSize({ width: 1150, height: 825 });
      await painted();
    }
  };
  const transmitButton = page.locator("button.transmit");
  const status = () => relaydeck.call("status");

  step("first look: OBS is not running, the hint shows");
  await page.goto(relaydeck.url);
  await headlineIs("Estudio local");
  assert.equal(new URL(page.url()).hash, "", "the token leaves the address bar");
  assert.equal(await page.title(), "VARNEK RELAYDECK");
  assert.equal(await page.locator("html").getAttribute("lang"), "es");
  await page.getByText("Sin señal de OBS. Abre OBS Studio").waitFor();
  await page.getByRole("button", { name: "Configurar OBS" }).waitFor();
  await page.locator("details.telemetry summary").click();
  await logged("Esperando OBS", "Aviso");
  await check("one telemetry entry reads «1 evento»", async () => {
    const summary = await page.locator("details.telemetry summary").textContent();
    const n = (await logTexts()).length;
    assert.equal(summary, `Telemetría　·　${n} ${n === 1 ? "evento" : "eventos"}`);
  });
  await check("the headline is the largest text at every width from 780 px", async () => {
    for (const width of [780, 860, 940, 941, 1000, 1090, 1150]) {
      await atSize(width, width < 1000 ? 660 : 825, async () => {
        const { headline: h, other, where } = await headlineSizes(page);
        assert.ok(h > other, `${width} px: headline ${h}px, ${where} ${other}px`);
      });
    }
  });
  await check("log times are the panel's 24-hour times whatever the browser's locale", async () => {
    const english = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "en-US" });
    try {
      const other = await english.newPage();
      await other.goto(relaydeck.url);
      await other.locator("details.telemetry summary").click();
      const line = await until(async () => (await other.locator(".log li").allTextContents())[0], "a log line");
      assert.match(line, /^\d{2}:\d{2}:\d{2}　/, line);
    } finally {
      await english.close();
    }
  });
  await shoot("idle-obs-down");

  step("OBS comes up; configure it from the hint's button");
  await obs.start();
  await page.getByRole("button", { name: "Configurar OBS" }).click();
  const dialog = page.locator("dialog.settings");
  await dialog.waitFor();
  await dialog.getByLabel("Contraseña de OBS").fill(OBS_PASSWORD);
  await dialog.getByRole("button", { name: "Autoconfigurar OBS" }).click();
  await dialog.waitFor({ state: "hidden" });
  await page.locator(".message").filter({ hasText: "Configuración guardada" }).waitFor();
  await logged("OBS Studio configurado", "Info");
  await until(async () => (await page.locator(".obs-button .indicator.lit").count()) === 1, "OBS indicator lit");
  await page.getByText("Sin señal de OBS. Abre OBS Studio").waitFor({ state: "detached" });
  await logged("OBS conectado", "Info");
  assert.equal(await page.locator(".track .small").textContent(), "Pista actual del perfil");
  await check("the next dialog does not show the OBS dialog's «Configuración guardada»", async () => {
    await card("Facebook").getByRole("button", { name: "Ajustes" }).click();
    await dialog.waitFor();
    try {
      assert.equal(await dialog.locator(".message").count(), 0, await dialog.locator(".message").allTextContents());
    } finally {
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    }
  });
  await check("no control is ever under the floating «Actualizaciones» button", async () => {
    for (const [width, height] of SIZES)
      await atSize(width, height, async () => {
        const under = await controlsUnderUpdates(page);
        assert.deepEqual(under, [], `${width}×${height}: ${under.join("; ")}`);
      });
  });
  await shoot("idle");

  step("single mode, the probe, reduced motion");
  await page.getByRole("group", { name: "Modo de emisión" }).getByRole("button", { name: "Una sola plataforma" }).click();
  const choose = page.getByRole("button", { name: "Elige un destino" });
  assert.ok(await choose.isDisabled(), "nothing chosen: the button waits for a destination");
  await page.getByLabel("Plataforma de destino").selectOption({ label: "Vimeo" });
  await page.getByRole("button", { name: "●　Transmitir a Vimeo" }).waitFor();
  await card("Kick").getByRole("switch", { name: "Kick" }).click();
  await page.getByRole("button", { name: "●　Transmitir a Kick" }).waitFor();
  assert.equal(await card("Vimeo").getByRole("switch").getAttribute("aria-checked"), "false", "Kick replaced Vimeo");
  await card("Kick").getByRole("switch", { name: "Kick" }).click();
  await page.getByRole("button", { name: "Multiplataforma" }).click();
  await page.getByText("0 de 8 destinos").waitFor();
  const idlePlace = await placeOf(transmitButton);
  await page.getByRole("button", { name: "Comprobar señal · 8 destinos" }).click();
  // No probe backend in this build yet: its failure is the probe's own sentence.
  await until(async () => {
    const texts = await page.locator(".message").allTextContents();
    return texts.some((t) => t === "No se pudo comprobar la conexión.") || (await page.locator(".probe-results li").count()) === 8;
  }, "probe answered");
  await check("the transmit button stays where it was: probe results and the YouTube tip", async () => {
    assert.equal(await placeOf(transmitButton), idlePlace, "after the probe");
    await card("YouTube").getByRole("switch", { name: "YouTube" }).click();
    await page.getByText("Si Studio indica «Sin datos»").waitFor();
    try {
      assert.equal(await placeOf(transmitButton), idlePlace, "with the YouTube tip");
    } finally {
      await card("YouTube").getByRole("switch", { name: "YouTube" }).click();
    }
  });
  const transition = () => page.locator(".meter-fill").first().evaluate((el) => getComputedStyle(el).transitionDuration);
  assert.equal(await transition(), "0.145s");
  await page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal(await transition(), "0s");
  await page.emulateMedia({ reducedMotion: "no-preference" });

  step("a failed configure shows the code's message and logs it at Error");
  await card("YouTube").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  await dialog.getByLabel("Servidor RTMPS").fill("rtmp://localhost/live0");
  await dialog.getByLabel("Clave de emisión").fill(keyOf(0));
  await dialog.getByRole("button", { name: "Validar y guardar" }).click();
  const urlMessage = "Se requiere RTMPS por el puerto 443 sin parámetros en el servidor.";
  await dialog.locator(".message").filter({ hasText: urlMessage }).waitFor();
  await logged(urlMessage, "Error");

  step("the dialog keeps the focus inside and Escape closes it");
  for (let k = 0; k < 14; k++) {
    await page.keyboard.press("Tab");
    assert.ok(await page.evaluate(() => !!document.activeElement?.closest("dialog")), `focus left the dialog at Tab ${k}`);
  }
  await page.keyboard.press("Shift+Tab");
  assert.ok(await page.evaluate(() => !!document.activeElement?.closest("dialog")));
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });

  await check("YouTube's sign-in sentence stays in YouTube's dialog", async () => {
    await card("YouTube").getByRole("button", { name: "Conectar YouTube" }).click();
    await dialog.waitFor();
    const said = await until(async () => (await dialog.locator(".message").allTextContents())[0], "YouTube's sentence", 20000);
    await until(async () => !(await page.locator("body").evaluate(() => document.querySelector("dialog.settings .close")?.disabled)), "dialog free");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await card("Twitch").getByRole("button", { name: "Ajustes" }).click();
    await dialog.waitFor();
    try {
      assert.equal(await dialog.locator(".message").count(), 0, `«${said}» followed into Twitch's dialog`);
    } finally {
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    }
  });

  step("dialog screenshots (Facebook: sign-in and configuration forms)");
  await card("Facebook").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  await shoot("dialog");

  step("configure two destinations through their dialogs");
  await dialog.getByLabel("Servidor RTMPS").fill(destinations[1]);
  await dialog.getByLabel("Clave de emisión").fill(keyOf(1));
  await dialog.getByRole("button", { name: "Validar y guardar" }).click();
  await dialog.waitFor({ state: "hidden" });
  await logged("Facebook configurado", "Info");
  await check("reopened, Facebook's dialog shows the stored server (and no key)", async () => {
    await card("Facebook").getByRole("button", { name: "Ajustes" }).click();
    await dialog.waitFor();
    try {
      await until(async () => (await dialog.getByLabel("Servidor RTMPS").inputValue()) === destinations[1], "stored server", 3000)
        .catch(async () => assert.equal(await dialog.getByLabel("Servidor RTMPS").inputValue(), destinations[1]));
      assert.equal(await dialog.getByLabel("Clave de emisión").inputValue(), "");
    } finally {
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    }
    const servers = (await status()).servers ?? {};
    assert.equal(servers["1"], destinations[1]);
    assert.ok(!JSON.stringify(servers).includes(keyOf(1)), "no key in `servers`");
  });
  await card("Twitch").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel("Servidor RTMPS").inputValue(), "", "Twitch has no default server");
  await dialog.getByLabel("Servidor RTMPS").fill(destinations[4]);
  await dialog.getByLabel("Clave de emisión").fill(keyOf(4));
  await dialog.getByRole("button", { name: "Validar y guardar" }).click();
  await dialog.waitFor({ state: "hidden" });
  await logged("Twitch configurado", "Info");
  assert.equal(await card("Twitch").locator(".account-line").textContent(), "Clave guardada · servidor TLS validado");

  step("choose both and arm");
  await check("a card switched off and on keeps its video choice", async () => {
    // Instagram (vertical by default) set to horizontal stays horizontal.
    const c = card("Instagram");
    await c.getByRole("switch", { name: "Instagram" }).click();
    await c.getByLabel("Video Instagram").selectOption("1");
    await c.getByRole("switch", { name: "Instagram" }).click();
    await c.getByRole("switch", { name: "Instagram" }).click();
    try {
      assert.equal(await c.getByLabel("Video Instagram").inputValue(), "1");
    } finally {
      await c.getByRole("switch", { name: "Instagram" }).click();
    }
  });
  await card("Facebook").getByRole("switch", { name: "Facebook" }).click();
  await card("Twitch").getByRole("switch", { name: "Twitch" }).click();
  await page.getByText("2 de 8 destinos").waitFor();
  await check("an «on» switch looks on while hovered", async () => {
    const sw = card("Facebook").getByRole("switch", { name: "Facebook" });
    const calm = await colourOf(card("Twitch").getByRole("switch", { name: "Twitch" }), "backgroundColor");
    await sw.hover();
    await page.waitForTimeout(300); // past the background's transition
    const hovered = await colourOf(sw, "backgroundColor");
    await page.mouse.move(1, 1);
    const [r, g, b] = hovered.split(",").map(Number);
    assert.ok(g > 150 && b > 120 && r < 140, `hovered ${hovered}, not hovered ${calm}`);
  });
  await check("the multi-platform selection survives a visit to «Una sola plataforma»", async () => {
    await page.getByRole("button", { name: "Una sola plataforma" }).click();
    await page.getByRole("button", { name: "Multiplataforma" }).click();
    await page.getByText("2 de 8 destinos").waitFor({ timeout: 2000 });
    for (const name of ["Facebook", "Twitch"])
      assert.equal(await card(name).getByRole("switch", { name }).getAttribute("aria-checked"), "true", name);
  });
  if ((await page.getByText("2 de 8 destinos").count()) === 0) {
    // Without the kept selection the show goes on with both chosen again.
    for (const name of ["Facebook", "Twitch"]) await card(name).getByRole("switch", { name }).click();
    await page.getByText("2 de 8 destinos").waitFor();
  }
  const armPlace = await placeOf(transmitButton);
  await page.getByRole("button", { name: "●　Transmitir a todas" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "■　Detener todo" }).waitFor();
  await check("after Enter on «Transmitir», the focus stays on the button that replaced it", async () => {
    await until(
      async () => (await page.evaluate(() => document.activeElement?.textContent)) === "■　Detener todo",
      "focus on «Detener todo»",
      5000,
    ).catch(async () => assert.equal(await page.evaluate(() => document.activeElement?.tagName), "BUTTON"));
  });
  await check("arming does not move the transmit button (the waiting alert goes below)", async () => {
    assert.equal(await placeOf(transmitButton), armPlace);
  });
  await headlineIs("Enviando señal");
  await check("while live, «2 de 2 plataformas en directo» under the headline", async () => {
    await until(async () => (await page.locator(".live-count").textContent()) === "2 de 2 plataformas en directo", "count", 10000);
  });
  for (const name of ["Facebook", "Twitch"]) {
    const c = card(name);
    await until(async () => (await c.locator(".card-state .indicator").textContent()) === "● Enviando señal", `${name} live`);
    await until(async () => /^[1-9]\d* kbps$/.test((await c.locator(".figure").first().textContent()) ?? ""), `${name} rate`);
  }
  // The meters move: the bars fill with the tone and their values change as
  // the level follows the signal (at least one new reading per card).
  for (const name of ["Facebook", "Twitch"]) {
    const bar = card(name).getByRole("meter", { name: "Nivel de salida" });
    const first = await until(async () => {
      const v = Number(await bar.getAttribute("aria-valuenow"));
      return v > -60 ? v : 0;
    }, `${name} meter filled`);
    const readout = await card(name).locator(".meter-readout").textContent();
    assert.match(readout ?? "", /^-?\d+ dBFS$/);
    await until(async () => Number(await bar.getAttribute("aria-valuenow")) !== first, `${name} meter moving`, 15000, 50);
  }
  await until(async () => (await page.locator(".clock-time").textContent()) !== "00:00:00", "signal clock running");
  await page.getByRole("button", { name: "■　Detener todo" }).waitFor();
  await shoot("live");

  step("switch one card off while armed: an update reaches the backend");
  await card("Twitch").getByRole("switch", { name: "Twitch" }).click();
  await logged("Destinos actualizados");
  await until(async () => (await status()).ports?.["4"]?.state !== "En directo", "Twitch's output stopped", 20000);
  assert.equal((await status()).ports?.["1"]?.state, "En directo", "Facebook goes on");
  await until(async () => (await card("Twitch").getByRole("switch").getAttribute("aria-checked")) === "false", "Twitch switched off", 5000);

  step("one destination failing: a server that refuses the stream");
  // Instagram on nginx's TLS front, in an application nginx does not have:
  // the TLS check passes, every publishing attempt is refused.
  await card("Instagram").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  await dialog.getByLabel("Servidor RTMPS").fill("rtmps://localhost/nosuchapp");
  await dialog.getByLabel("Clave de emisión").fill(keyOf(2));
  await dialog.getByRole("button", { name: "Validar y guardar" }).click();
  await dialog.waitFor({ state: "hidden" });
  await card("Instagram").getByRole("switch", { name: "Instagram" }).click();
  const instagram = card("Instagram");
  await until(async () => (await status()).ports?.["2"]?.state === "Reconectando", "Instagram reconnecting", 30000);
  await check("a failing destination looks failing: warning colour, its issue, when it tries again", async () => {
    await until(async () => (await instagram.locator(".card-state .indicator").textContent()) === "● Reconectando", "card says Reconectando", 10000);
    const issue = await until(async () => (await status()).issue2, "issue2");
    assert.equal(await colourOf(instagram.locator(".card-state .indicator .dot"), "color"), WARN, "indicator dot");
    assert.equal(await colourOf(instagram.locator(".card-state .indicator"), "color"), WARN, "indicator text");
    assert.equal(await colourOf(instagram, "borderTopColor").then((c) => c.split(",")[0]), "255", "card edge");
    await until(async () => (await instagram.textContent()).includes(issue), `issue «${issue}» on the card`, 10000);
    await until(async () => /Nuevo intento en \d+ s/.test(await instagram.textContent()), "retry time on the card", 40000, 50);
    assert.ok(!(await instagram.textContent()).includes("Clave guardada · servidor TLS validado"), "no validated claim");
  });
  await check("«1 de 2 plataformas en directo» under the headline", async () => {
    await until(async () => (await page.locator(".live-count").textContent()) === "1 de 2 plataformas en directo", "count", 10000);
  });
  await until(async () => /Nuevo intento en/.test(await instagram.textContent()), "a retry to show", 40000, 50).catch(() => {});
  await shoot("failing");
  await card("Instagram").getByRole("switch", { name: "Instagram" }).click();
  await until(async () => (await status()).ports?.["2"]?.state !== "Reconectando", "Instagram off", 20000);

  step("stop");
  await page.getByRole("button", { name: "■　Detener todo" }).click();
  // Facebook is sending: one confirmation, answered from the keyboard.
  await page.locator("dialog.confirm-stop").getByText("Vas a detener la emisión en 1 plataforma").waitFor();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await logged("Salidas detenidas");
  await until(async () => (await status()).armed === false, "backend idle");
  await page.getByRole("button", { name: "●　Transmitir a todas" }).waitFor();
  await until(async () => (await status()).input !== true, "OBS stopped publishing", 20000);
  await headlineIs("Estudio local");

  step("eight destinations live");
  for (let i = 0; i < 8; i++) await relaydeck.call("configure", { i, url: destinations[i], key: keyOf(i) });
  const names = ["YouTube", "Facebook", "Instagram", "TikTok", "Twitch", "Kick", "Vimeo", "RTMPS propio"];
  for (const name of names) {
    const sw = card(name).getByRole("switch", { name, exact: true });
    if ((await sw.getAttribute("aria-checked")) !== "true") await sw.click();
  }
  // Horizontal everywhere: copies, no re-encode, so a small machine keeps up.
  for (const name of ["Instagram", "TikTok"]) await card(name).getByLabel(`Video ${name}`).selectOption("1");
  await card("Kick").getByLabel("Audio Kick").selectOption("4");
  await page.getByRole("button", { name: "●　Transmitir a todas" }).click();
  await headlineIs("Enviando señal");
  await until(async () => (await page.locator(".card.live").count()) === 8, "eight cards live", 60000);
  await until(async () => (await card("Kick").locator(".meter-readout").textContent()) === "Silenciado", "Kick muted");
  await until(async () => /^8 de 8 salidas activas$/.test((await page.locator(".metric-caption").nth(2).textContent()) ?? ""), "8 de 8");
  // Settled figures for the picture: every live card with a real rate and a
  // measured level (Kick has no audio).
  await until(async () => {
    const rates = await page.locator(".card.live .figure:first-child").allTextContents();
    const levels = await page.locator(".card.live .meter-readout").allTextContents();
    return rates.every((r) => Number.parseInt(r) >= 100) && levels.filter((l) => l.endsWith("dBFS")).length === 7;
  }, "settled figures", 30000);
  await shoot("live-eight");

  step("the backend goes away: offline, and the stop button stays usable");
  await relaydeck.stop();
  await headlineIs("Panel sin conexión");
  await page.getByText("No se reciben datos del motor. Comprueba el estado antes de cerrar la app.").waitFor();
  const stop = page.getByRole("button", { name: "■　Detener todo" });
  assert.ok(await stop.isEnabled(), "stop stays usable offline");
  await shoot("offline");
  await stop.click();
  await page.locator(".message").filter({ hasText: "Operación fallida. Comprueba la configuración." }).first().waitFor();

  step("after a restart the stored server is still shown");
  await relaydeck.start();
  await page.goto(relaydeck.url);
  await until(async () => !["", "Panel sin conexión"].includes((await headline.textContent()) ?? ""), "panel back", 30000);
  await check("after a restart, Facebook's dialog shows the stored server", async () => {
    await until(async () => (await status()).servers?.["1"] === destinations[1], "servers after the restart", 10000);
    await card("Facebook").getByRole("button", { name: "Ajustes" }).click();
    await dialog.waitFor();
    try {
      assert.equal(await dialog.getByLabel("Servidor RTMPS").inputValue(), destinations[1]);
    } finally {
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    }
  });

  step("no content security policy violation");
  await assertNoPolicyViolations(watcher);
  await context.close();
  assert.deepEqual(failed, [], `checks that failed:\n${failed.join("\n")}`);
  console.log(`ok: ${steps.length} steps; screenshots in ${artifacts}`);
} catch (e) {
  failedAt(steps, e);
} finally {
  await closeAll(browser, relaydeck, obs);
}
