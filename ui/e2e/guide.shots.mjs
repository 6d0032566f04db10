// The producer's guide's pictures (docs/guia.md), taken from the real panel
// against build/relaydeck, the stand-alone fake OBS and eight nginx RTMPS
// destinations: idle, the OBS dialog, a destination's dialog, eight
// destinations live, one of them failing. Run by scripts/guide-screenshots
// through the panel's browser test program (RELAYDECK_PANEL_SCRIPT), which
// provides the destinations and the private network namespace; the PNGs go
// to $GUIDE_IMG. Only the names the panel shows the producer are used to find
// things, so a new layout needs no change here.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { FakeObs, Relaydeck, env, launchChromium, until } from "./harness.mjs";

const out = env("GUIDE_IMG");
const work = env("PANEL_WORK");
const destinations = JSON.parse(env("PANEL_DESTINATIONS"));
const OBS_PASSWORD = "guia-obs-Pa55";
const NAMES = ["YouTube", "Facebook", "Instagram", "TikTok", "Twitch", "Kick", "Vimeo", "RTMPS propio"];
// A TLS server that answers, with an application nginx does not have: the
// platform refuses the stream, as it does a wrong or expired key.
const REFUSING = destinations[7].replace(/\/live7$/, "/cerrado");
mkdirSync(out, { recursive: true });

const relaydeck = new Relaydeck(env("PANEL_RELAYDECK"), work);
const obs = new FakeObs(env("PANEL_FAKE_OBS"), OBS_PASSWORD);
const browser = await launchChromium();
const taken = [];

try {
  await relaydeck.start();
  const context = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "es-ES" });
  const page = await context.newPage();
  const headline = page.locator(".headline");
  const headlineIs = (text) => until(async () => (await headline.textContent()) === text, `«${text}»`, 60000);
  const card = (name) => page.getByRole("article", { name, exact: true });
  const dialog = page.locator("dialog.settings");
  const settle = () =>
    page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // The whole page, or one element of it.
  const shoot = async (name, what) => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await settle();
    const path = join(out, `${name}.png`);
    if (what) await what.screenshot({ path, animations: "disabled" });
    else await page.screenshot({ path, animations: "disabled", fullPage: true });
    taken.push(path);
    console.log(`· ${name}.png`);
  };

  // 1. First start: OBS not open yet.
  await page.goto(relaydeck.url);
  await headlineIs("Estudio local");
  await page.getByRole("button", { name: "Configurar OBS" }).waitFor();
  await shoot("inicio", null);

  // 2. The OBS dialog, password typed, key hidden.
  await obs.start();
  await page.getByRole("button", { name: "Configurar OBS" }).click();
  await dialog.waitFor();
  await dialog.getByLabel("Contraseña de OBS").fill(OBS_PASSWORD);
  await shoot("obs", dialog);
  // Saved straight through the command: the panel's "Configuración guardada"
  // would stay in the next dialog's picture.
  await dialog.getByRole("button", { name: "Cerrar", exact: true }).click();
  await dialog.waitFor({ state: "hidden" });
  await relaydeck.call("configure", { i: 8, url: "", key: OBS_PASSWORD });
  await until(async () => (await relaydeck.call("status")).obs === true, "OBS connected");

  // 3. A destination's dialog (Twitch: server and key copied from its site).
  await card("Twitch").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  await dialog.getByLabel("Servidor RTMPS").fill("rtmps://ingest.global-contribute.live-video.net:443/app");
  await dialog.getByLabel("Clave de emisión").fill("live_000000000_abcdefghijklmnopqrstuvwxyz");
  await shoot("destino", dialog);
  await dialog.getByRole("button", { name: "Cerrar", exact: true }).click();
  await dialog.waitFor({ state: "hidden" });

  // 4. Eight destinations live.
  for (let i = 0; i < 8; i++) await relaydeck.call("configure", { i, url: destinations[i], key: `guia-${i}` });
  for (const name of NAMES) {
    const sw = card(name).getByRole("switch", { name, exact: true });
    if ((await sw.getAttribute("aria-checked")) !== "true") await sw.click();
  }
  // Horizontal everywhere: copies, no re-encode, so any machine keeps up.
  for (const name of ["Instagram", "TikTok"]) await card(name).getByLabel(`Video ${name}`).selectOption("1");
  await page.getByRole("button", { name: "●　Transmitir a todas" }).click();
  await headlineIs("Enviando señal");
  await until(async () => (await page.locator(".card.live").count()) === 8, "eight cards live", 60000);
  // Settled figures: a real rate and a measured level on every live card.
  const settled = (live) =>
    until(async () => {
      const rates = await page.locator(".card.live .figure:first-child").allTextContents();
      const levels = await page.locator(".card.live .meter-readout").allTextContents();
      return (
        rates.length === live &&
        rates.every((r) => Number.parseInt(r) >= 100) &&
        levels.filter((l) => l.endsWith("dBFS")).length === live
      );
    }, `${live} outputs settled`, 30000);
  await settled(8);
  await shoot("directo", null);

  // 5. One destination refuses the stream.
  const custom = card("RTMPS propio").getByRole("switch", { name: "RTMPS propio", exact: true });
  await custom.click();
  await until(async () => (await custom.getAttribute("aria-checked")) === "false", "custom off");
  await relaydeck.call("configure", { i: 7, url: REFUSING, key: "guia-7" });
  await custom.click();
  await headlineIs("Reconectando salidas");
  await until(async () => (await page.locator(".card.live").count()) === 7, "seven live, one failing", 30000);
  await settled(7);
  await shoot("fallo", null);

  await page.getByRole("button", { name: "■　Detener todo" }).click();
  // Seven destinations are sending: the stop is confirmed once.
  await page.locator("dialog.confirm-stop").waitFor();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await until(async () => (await relaydeck.call("status")).armed === false, "stopped");
  await context.close();
  assert.equal(taken.length, 5);
  console.log(`ok: ${taken.length} pictures in ${out}`);
} catch (e) {
  console.error(`failed after ${taken.length} pictures: ${e?.stack ?? e}`);
  process.exitCode = 1;
} finally {
  await browser.close().catch(() => {});
  await relaydeck.stop().catch(() => {});
  await obs.stop().catch(() => {});
}
