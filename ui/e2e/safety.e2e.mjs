// The panel during a live show, against the real backend: nothing a producer
// does by accident ends the show or stores a bad key. Stored keys survive a
// restart on the cards; the destination forms check keys in Spanish (and the
// backend refuses what the panel would); an abandoned sign-in is cancelled;
// a live show stops only after one confirmation. Screenshots of the
// confirmation at the window's initial and minimum sizes go to
// $PANEL_ARTIFACTS. Exit status 0 when every check held.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { join } from "node:path";

import {
  assertNoPolicyViolations,
  closeAll,
  env,
  failedAt,
  FakeObs,
  launchChromium,
  Relaydeck,
  sleep,
  stepLog,
  until,
  watchPage,
} from "./harness.mjs";

const artifacts = env("PANEL_ARTIFACTS");
const work = env("PANEL_WORK");
const destinations = JSON.parse(env("PANEL_DESTINATIONS"));
const keyOf = (i) => `safety-key-${i}-8e2a`;
const OBS_PASSWORD = "safety-obs-Pa55";
mkdirSync(artifacts, { recursive: true });

// The desktop's opener for the sign-in: records the address and answers at
// once, like xdg-open; no browser ever comes back, so the sign-in waits.
const bin = join(work, "bin");
mkdirSync(bin, { recursive: true });
const opened = join(work, "opened");
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\nexit 0\n`);
chmodSync(join(bin, "xdg-open"), 0o755);
process.env.PATH = `${bin}:${process.env.PATH}`;

const SIZES = [
  [1150, 825],
  [780, 660],
];

const relaydeck = new Relaydeck(env("PANEL_RELAYDECK"), work);
const obs = new FakeObs(env("PANEL_FAKE_OBS"), OBS_PASSWORD);
// The same OBS, but its stream never reaches the relay.
class SilentObs extends FakeObs {
  async start(ffmpeg) {
    this.child = spawn(this.binary, ["--password-env", "PANEL_OBS_PASSWORD", "--ffmpeg", ffmpeg], {
      env: { ...process.env, PANEL_OBS_PASSWORD: this.password },
      stdio: ["pipe", "pipe", "inherit"],
    });
    let seen = "";
    this.child.stdout.on("data", (chunk) => (seen += chunk.toString()));
    await until(() => /ready \d+\n/.test(seen), "silent fake_obs ready", 15000);
    return this;
  }
}
const silentObs = new SilentObs(env("PANEL_FAKE_OBS"), OBS_PASSWORD);
const browser = await launchChromium();
const { steps, step } = stepLog();

// Whether another program could take 127.0.0.1:port now.
const portFree = (port) =>
  new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });

// A command's backend code (the bridge answers 400 with it).
async function codeOf(name, args) {
  try {
    await relaydeck.call(name, args);
    return null;
  } catch (e) {
    const m = /: 400 "([A-Z_0-9]+)"$/.exec(String(e.message));
    return m ? m[1] : String(e.message);
  }
}

try {
  await relaydeck.start();
  await obs.start();
  await until(async () => (await relaydeck.call("status")).rtmp === true, "ingest listening");
  await relaydeck.call("configure", { i: 8, url: "", key: OBS_PASSWORD });
  // Twitch and the custom server have keys; nobody has seen them in a panel yet.
  await relaydeck.call("configure", { i: 4, url: destinations[4], key: keyOf(4) });
  await relaydeck.call("configure", { i: 7, url: destinations[7], key: keyOf(7) });

  step("after a restart the cards still know which keys are stored");
  await relaydeck.stop();
  await relaydeck.start();
  await until(async () => (await relaydeck.call("status")).obs === true, "OBS reconnected after the restart", 30000);
  const context = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "es-ES" });
  const page = await context.newPage();
  const watcher = await watchPage(page);
  const card = (name) => page.getByRole("article", { name, exact: true });
  const status = () => relaydeck.call("status");
  const shoot = async (name) => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`), animations: "disabled" });
    }
    await page.setViewportSize({ width: 1150, height: 825 });
  };
  await page.goto(relaydeck.url);
  for (const name of ["Twitch", "RTMPS propio"])
    await until(async () => (await card(name).locator(".account-line").textContent()) === "Clave guardada", `${name}: Clave guardada`);
  for (const name of ["YouTube", "Facebook", "Kick"])
    assert.equal(await card(name).locator(".account-line").count(), 0, `${name} has no stored key`);
  assert.deepEqual((await status()).stored, [false, false, false, false, true, false, false, true]);
  const text = JSON.stringify(await status());
  for (const secret of [keyOf(4), keyOf(7), OBS_PASSWORD]) assert.ok(!text.includes(secret), "no key in the status");

  step("keys are checked in the panel's own Spanish, never the browser's bubble");
  const dialog = page.locator("dialog.settings");
  const message = dialog.locator(".message");
  await card("Kick").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  const keyField = dialog.getByLabel("Clave de emisión");
  const save = dialog.getByRole("button", { name: "Validar y guardar" });
  const refusals = [
    ["", "", "Introduce el servidor RTMPS."],
    [destinations[5], "", "Introduce la clave de emisión."],
    [destinations[5], "live_123 456", "La clave de emisión no puede contener espacios. Cópiala de nuevo desde la plataforma."],
    [destinations[5], "k".repeat(5000), "La clave de emisión es demasiado larga (máximo 512 caracteres)."],
  ];
  for (const [url, key, expected] of refusals) {
    await dialog.getByLabel("Servidor RTMPS").fill(url);
    await keyField.fill(key);
    await save.click();
    await message.filter({ hasText: expected }).waitFor({ timeout: 5000 });
    const invalid = await dialog.locator("[aria-invalid=true]").getAttribute("name");
    assert.equal(invalid, url ? "key" : "url", `the ${invalid} field is marked`);
    assert.ok(await dialog.isVisible(), "the dialog stays open");
    if (key.length > 100) await shoot("key-refused");
  }
  // Nothing reached the backend, and the browser shows no bubble of its own:
  // the form is not the browser's to validate.
  assert.equal(await dialog.locator("form.configure").evaluate((f) => f.noValidate), true);
  assert.equal((await status()).stored[5], false);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });

  step("the backend refuses the same keys for any caller");
  assert.equal(await codeOf("configure", { i: 4, url: destinations[4], key: "live_1 23" }), "KEY_SPACE");
  assert.equal(await codeOf("configure", { i: 4, url: destinations[4], key: "k".repeat(513) }), "KEY_LONG");
  assert.equal(await codeOf("configure", { i: 5, url: destinations[5], key: "k".repeat(512) }), null);
  assert.deepEqual((await status()).stored, [false, false, false, false, true, true, false, true]);

  step("an abandoned sign-in is cancelled: listener closed, nothing stored, dialog free");
  await card("Facebook").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  await dialog.getByLabel("ID del cliente OAuth").fill("1234567890");
  await dialog.getByLabel("Secreto de la aplicación").fill("app-secret-9f1e");
  await dialog.getByRole("button", { name: "Vincular Facebook" }).click();
  await dialog.getByRole("button", { name: "Esperando…" }).waitFor();
  await until(() => readFileSync(opened, "utf8").includes("https://www.facebook.com/"), "browser opened");
  assert.equal(await portFree(49179), false, "the sign-in listens");
  assert.ok(await dialog.getByRole("button", { name: "Cerrar ajustes" }).isDisabled());
  await shoot("signin-waiting");
  const cancelAt = Date.now();
  await dialog.getByRole("button", { name: "Cancelar", exact: true }).click();
  await message.filter({ hasText: "Inicio de sesión cancelado." }).waitFor({ timeout: 3000 });
  console.log(`  cancelled in ${Date.now() - cancelAt} ms`);
  assert.equal(await portFree(49179), true, "the listener is closed");
  assert.ok(await dialog.getByRole("button", { name: "Cerrar ajustes" }).isEnabled(), "the dialog is free");
  assert.equal((await status()).stored[1], false, "nothing stored");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });

  step("live: «Detener todo» asks once, naming what ends; the default keeps the show");
  for (const name of ["Twitch", "RTMPS propio"]) await card(name).getByRole("switch", { name, exact: true }).click();
  await page.getByRole("button", { name: "●　Transmitir a todas" }).click();
  await until(async () => (await page.locator(".card.live").count()) === 2, "two cards live", 60000);
  const stopAll = page.getByRole("button", { name: "■　Detener todo" });
  const confirm = page.locator("dialog.confirm-stop");
  await stopAll.click();
  await confirm.waitFor();
  assert.equal(await confirm.locator(".confirm-question").textContent(), "Vas a detener la emisión en 2 plataformas");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Seguir emitiendo");
  await sleep(700); // past the pointer guard, so the picture shows the settled dialog
  await shoot("stop-confirm");
  await page.keyboard.press("Enter");
  await confirm.waitFor({ state: "hidden" });
  assert.equal((await status()).armed, true, "Enter keeps the show");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "■　Detener todo", "focus back on the button");
  await page.keyboard.press("Enter"); // the keyboard asks too
  await confirm.waitFor({ timeout: 5000 }); // asked again at once (not answered by the last one's closing)
  await page.keyboard.press("Escape");
  await confirm.waitFor({ state: "hidden" });

  step("a double click never stops by itself");
  await stopAll.dblclick();
  await confirm.waitFor();
  await sleep(1000);
  assert.ok(await confirm.isVisible(), "still asking");
  assert.equal((await status()).armed, true, "a double click does not stop");
  await confirm.getByRole("button", { name: "Seguir emitiendo" }).click();
  await confirm.waitFor({ state: "hidden" });

  step("the settings dialog's «Detener emisión» asks too, and answering stops");
  await card("Vimeo").getByRole("button", { name: "Ajustes" }).click();
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Detener emisión" }).click();
  await confirm.waitFor();
  assert.ok(await dialog.isVisible(), "the settings stay behind the question");
  assert.equal((await status()).armed, true);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Detener emisión");
  await page.keyboard.press("Enter");
  await until(async () => (await status()).armed === false, "stopped after the answer");
  await confirm.waitFor({ state: "hidden" });
  await dialog.waitFor({ state: "hidden" });
  await page.getByRole("button", { name: "●　Transmitir a todas" }).waitFor();

  step("armed with nothing sending: «Detener todo» stops at once");
  // An OBS whose stream never arrives (its FFmpeg publishes nothing).
  await until(async () => (await status()).input !== true, "OBS stopped publishing", 20000);
  await obs.stop();
  const mute = join(bin, "silent-ffmpeg");
  writeFileSync(mute, "#!/bin/sh\nexec sleep 600\n");
  chmodSync(mute, 0o755);
  await silentObs.start(mute);
  await until(async () => (await status()).obs === true, "the silent OBS connected", 30000);
  await relaydeck.call("configure", { i: 8, url: "", key: OBS_PASSWORD }); // a new OBS: point it here again
  await page.getByRole("button", { name: "●　Transmitir a todas" }).click();
  await until(async () => (await status()).armed === true || (await page.locator(".message").allTextContents()).join(" "), "armed", 20000);
  assert.equal((await status()).armed, true, await page.locator(".message").allTextContents());
  await page.getByText("Esperando señal de OBS.").waitFor();
  await stopAll.click();
  await until(async () => (await status()).armed === false, "stopped at once", 5000);
  assert.equal(await confirm.isVisible(), false, "no question when nothing is sending");

  step("no content security policy violation");
  await assertNoPolicyViolations(watcher);
  await context.close();
  console.log(`ok: ${steps.length} steps; screenshots in ${artifacts}`);
} catch (e) {
  failedAt(steps, e);
} finally {
  await closeAll(browser, relaydeck, obs, silentObs);
}
