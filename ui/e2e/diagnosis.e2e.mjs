// The diagnosis as the producer sees it, against the real backend: OBS (the
// fake OBS, its FFmpeg set to a 10 s key frame interval) streams to three live
// destinations; the OBS area names the key frame interval. Then the
// destinations' server goes away: the cards say why each attempt fails, when
// the next one comes and how many there were, and the log has each cause once.
// The server comes back: the cards recover and the log says so. Screenshots of
// the OBS warning and of the failing cards go to $PANEL_ARTIFACTS.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { FakeObs, Relaydeck, env, launchChromium, until, watchPage } from "./harness.mjs";

const artifacts = env("PANEL_ARTIFACTS");
const work = env("PANEL_WORK");
const nginxDir = env("PANEL_NGINX_DIR");
const destinations = JSON.parse(env("PANEL_DESTINATIONS"));
const OBS_PASSWORD = "diag-obs-Pa55";
mkdirSync(work, { recursive: true });
mkdirSync(artifacts, { recursive: true });

// OBS with its key frame interval at 10 s: the fake OBS's own publisher
// arguments, with -g 300 (30 fps) in place of its 60.
const publisher = join(work, "ffmpeg-10s-keyframes");
writeFileSync(
  publisher,
  [
    "#!/bin/sh",
    "prev=",
    'for a in "$@"; do',
    "  shift",
    '  if [ "$prev" = "-g" ]; then a=300; fi',
    '  prev="$a"',
    '  set -- "$@" "$a"',
    "done",
    'exec ffmpeg "$@"',
    "",
  ].join("\n"),
);
chmodSync(publisher, 0o755);

const relaydeck = new Relaydeck(env("PANEL_RELAYDECK"), work);
const obs = new FakeObs(env("PANEL_FAKE_OBS"), OBS_PASSWORD, ["--ffmpeg", publisher]);
const browser = await launchChromium();
let nginx; // the server as this script starts it again
const step = (name) => console.log(`· ${name}`);
const NAMES = ["YouTube", "Facebook", "Twitch"];
const INDEX = { YouTube: 0, Facebook: 1, Twitch: 4 };

try {
  await relaydeck.start();
  await obs.start();
  await relaydeck.call("configure", { i: 8, url: "", key: OBS_PASSWORD });
  for (const name of NAMES)
    await relaydeck.call("configure", { i: INDEX[name], url: destinations[INDEX[name]], key: `diag-key-${name}-7f3e` });

  const context = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "es-ES" });
  const page = await context.newPage();
  const watcher = await watchPage(page);
  const card = (name) => page.getByRole("article", { name, exact: true });
  const logTexts = () => page.locator(".log li").allTextContents();
  const logged = (pattern, level) =>
    until(
      async () => (await logTexts()).some((l) => pattern.test(l.split("　").slice(2).join("　")) && l.includes(`　${level}　`)),
      `log line «${level} ${pattern}»`,
      60000,
    );
  const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const shoot = async (name, locator) => {
    await painted();
    await page.screenshot({ path: join(artifacts, `${name}-1150x825.png`), animations: "disabled" });
    await locator.screenshot({ path: join(artifacts, `${name}-part.png`), animations: "disabled" });
    await page.setViewportSize({ width: 780, height: 660 });
    await painted();
    await locator.screenshot({ path: join(artifacts, `${name}-part-780x660.png`), animations: "disabled" });
    await page.setViewportSize({ width: 1150, height: 825 });
  };

  step("three destinations live, OBS with 10 s key frames");
  await page.goto(relaydeck.url);
  await page.locator("details.telemetry summary").click();
  for (const name of NAMES) await card(name).getByRole("switch", { name, exact: true }).click();
  await page.getByRole("button", { name: "●　Transmitir a todas" }).click();
  for (const name of NAMES)
    await until(
      async () => (await card(name).locator(".card-state .indicator").textContent()) === "● Enviando señal",
      `${name} live`,
      60000,
    );
  assert.equal(
    await page.locator(".card .diagnosis").count(),
    0,
    `no diagnosis while every card is live: ${JSON.stringify((await relaydeck.call("status")).diagnosis)}`,
  );

  step("the OBS area names the key frame interval");
  const keyframe = page.locator('.obs-warnings li[data-code="KEYFRAME"]');
  await keyframe.waitFor({ timeout: 40000 });
  assert.match(
    await keyframe.textContent(),
    /^⚠ El intervalo de fotogramas clave de OBS es de 10 s; ajústalo a 2 s en OBS → Ajustes → Salida · medido entre dos fotogramas clave: \d+ ms$/,
  );
  await logged(/^OBS · El intervalo de fotogramas clave de OBS es de 10 s/, "Aviso");
  await page.evaluate(() => window.scrollTo(0, 0));
  await shoot("diagnosis-obs-keyframe", page.locator("section.probe"));

  step("the destinations' server goes away");
  const pid = Number(readFileSync(join(nginxDir, "nginx.pid"), "utf8").trim());
  assert.ok(pid > 1);
  process.kill(pid, "SIGKILL");
  for (const name of NAMES) {
    const d = card(name).locator('.diagnosis[data-code="REFUSED"]');
    await d.waitFor({ timeout: 30000 });
    assert.equal(await d.locator(".diagnosis-brief").textContent(), "⚠ Conexión rechazada");
    assert.equal(
      await d.locator(".diagnosis-detail").textContent(),
      "localhost rechaza la conexión en el puerto 443: revisa la dirección del servidor · conexión rechazada por 127.0.0.1:443",
    );
    assert.equal(await d.getAttribute("title"), await d.locator(".diagnosis-detail").textContent());
    assert.match(await d.locator(".diagnosis-retry").textContent(), /^Próximo intento a las \d\d:\d\d:\d\d · intento \d+$/);
  }
  // While live, the server's going away is its own cause, logged before the refusals.
  await logged(/^YouTube · YouTube (cerró|cortó) la conexión tras \d+ s en directo$/, "Error");
  await logged(/^Twitch · localhost rechaza la conexión en el puerto 443/, "Error");
  const refusals = (await logTexts()).filter((l) => l.includes("Facebook · localhost rechaza la conexión"));
  assert.equal(refusals.length, 1, "each cause is logged once, not once per attempt");
  // The issue texts stay as they were.
  const status = await relaydeck.call("status");
  assert.equal(status.issue0, "Comprueba servidor y clave");
  assert.equal(status.diagnosis["0"].code, "REFUSED");
  assert.ok(!JSON.stringify(status).includes("diag-key-"), "no stream key in the status");
  await page.evaluate(() => document.querySelector(".cards")?.scrollIntoView());
  await shoot("diagnosis-cards-refused", page.locator(".cards"));

  step("the server comes back: the cards recover and the log says so");
  nginx = spawn("nginx", ["-p", nginxDir, "-e", join(nginxDir, "error.log"), "-c", join(nginxDir, "nginx.conf")], {
    stdio: "ignore",
  });
  for (const name of NAMES)
    await until(
      async () => (await card(name).locator(".card-state .indicator").textContent()) === "● Enviando señal",
      `${name} live again`,
      90000,
    );
  assert.equal(await page.locator(".card .diagnosis").count(), 0);
  await logged(/^YouTube · resuelto: Conexión rechazada$/, "Info");

  assert.deepEqual(await watcher.violations(), []);
  // The update check's catalogue cannot load in this namespace; nothing else may fail.
  const errors = watcher.consoleLines.filter(
    (l) => (l.startsWith("error") || l.startsWith("pageerror")) && !l.includes("Failed to load resource"),
  );
  assert.deepEqual(errors, [], "no console errors");

  await page.getByRole("button", { name: "■　Detener todo" }).click();
  // Destinations are sending: the stop is confirmed once, from the keyboard.
  await page.locator("dialog.confirm-stop").waitFor();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "●　Transmitir a todas" }).waitFor();
  console.log("diagnosis: every check held");
} finally {
  await browser.close();
  await obs.stop();
  await relaydeck.stop();
  if (nginx && nginx.exitCode === null) nginx.kill("SIGKILL");
}
