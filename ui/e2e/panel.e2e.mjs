// The panel against the real backend: a producer's show from the first look
// (OBS not running yet) through configuring, arming, a change while live,
// stopping, eight live destinations and the backend going away. Screenshots
// of the main states at the window's initial and minimum sizes go to
// $PANEL_ARTIFACTS. Exit status 0 when every check held.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { FakeObs, Relaydeck, env, launchChromium, until, watchPage } from "./harness.mjs";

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
const steps = [];
const step = (name) => {
  steps.push(name);
  console.log(`· ${name}`);
};

try {
  await relaydeck.start();
  const context = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "es-ES" });
  const page = await context.newPage();
  const watcher = await watchPage(page);

  const headline = page.locator(".headline");
  const headlineIs = (text) => until(async () => (await headline.textContent()) === text, `headline «${text}»`, 60000);
  const logTexts = () => page.locator(".log li").allTextContents();
  const logged = (text, level) =>
    until(async () => (await logTexts()).some((l) => l.endsWith(`　${text}`) && (!level || l.includes(`　${level}　`))),
      `log line «${level ?? ""} ${text}»`);
  const card = (name) => page.getByRole("article", { name, exact: true });
  const shoot = async (name) => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      // Two frames so the layout of the new size is painted.
      await page.evaluate(() => {
        window.scrollTo(0, 0);
        return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      });
      await page.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`), animations: "disabled" });
      if (width === 1150)
        await page.screenshot({ path: join(artifacts, `${name}-full.png`), animations: "disabled", fullPage: true });
    }
    await page.setViewportSize({ width: 1150, height: 825 });
  };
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
  await page.getByRole("button", { name: "Comprobar señal · 8 destinos" }).click();
  // No probe backend in this build yet: its failure is the probe's own sentence.
  await until(async () => {
    const texts = await page.locator(".message").allTextContents();
    return texts.some((t) => t === "No se pudo comprobar la conexión.") || (await page.locator(".probe-results li").count()) === 8;
  }, "probe answered");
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
  await card("Facebook").getByRole("switch", { name: "Facebook" }).click();
  await card("Twitch").getByRole("switch", { name: "Twitch" }).click();
  await page.getByText("2 de 8 destinos").waitFor();
  await page.getByRole("button", { name: "●　Transmitir a todas" }).click();
  await headlineIs("Enviando señal");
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

  step("switch one card off while armed: an update reaches the backend");
  await card("Twitch").getByRole("switch", { name: "Twitch" }).click();
  await logged("Destinos actualizados");
  await until(async () => (await status()).ports?.["4"]?.state !== "En directo", "Twitch's output stopped", 20000);
  assert.equal((await status()).ports?.["1"]?.state, "En directo", "Facebook goes on");
  assert.equal(await card("Twitch").getByRole("switch").getAttribute("aria-checked"), "false");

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

  step("no content security policy violation");
  const violations = await watcher.violations();
  assert.deepEqual(violations, [], `CSP violations:\n${violations.join("\n")}`);
  await context.close();
  console.log(`ok: ${steps.length} steps; screenshots in ${artifacts}`);
} catch (e) {
  console.error(`failed at «${steps.at(-1)}»: ${e?.stack ?? e}`);
  process.exitCode = 1;
} finally {
  await browser.close().catch(() => {});
  await relaydeck.stop().catch(() => {});
  await obs.stop().catch(() => {});
}
