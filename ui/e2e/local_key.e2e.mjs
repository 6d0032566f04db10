// OBS set up by hand, in Chromium against build/relaydeck: the OBS dialog
// shows the ingest address and the local key masked, asks the backend for the
// key only on "Mostrar" or "Copiar", renews it after a warning, and a
// publisher with the old key is refused, logged and shown in the OBS area.
// The key never appears in the status document. Keys are compared, never
// printed. Exit status 0 when every check held; pictures of the dialog and
// the notice go to $PANEL_ARTIFACTS.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { closeAll, env, failedAt, FakeObs, launchChromium, Relaydeck, stepLog, until } from "./harness.mjs";

const artifacts = env("PANEL_ARTIFACTS");
const work = env("PANEL_WORK");
const OBS_PASSWORD = "local-key-obs-Pa55";
const WRONG = "Se rechazó una emisión con una clave local incorrecta";
mkdirSync(artifacts, { recursive: true });

const relaydeck = new Relaydeck(env("PANEL_RELAYDECK"), work);
const obs = new FakeObs(env("PANEL_FAKE_OBS"), OBS_PASSWORD);
const browser = await launchChromium();
let publisher;
const { steps, step } = stepLog();

// FFmpeg publishing a few seconds of test pattern, as OBS would, with `key`.
function publish(key) {
  return spawn(
    "ffmpeg",
    ["-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30",
      "-t", "8", "-c:v", "libx264", "-preset", "ultrafast", "-f", "flv", `rtmp://127.0.0.1:1935/live/${key}`],
    { stdio: "ignore" },
  );
}

try {
  await relaydeck.start();
  const context = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "es-ES" });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: relaydeck.origin });
  const page = await context.newPage();
  const keyCalls = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/ipc/local_key")) keyCalls.push(r.postData());
  });
  const logTexts = () => page.locator(".log li").allTextContents();
  const logged = (text, level) =>
    until(async () => (await logTexts()).some((l) => l.endsWith(`　${text}`) && l.includes(`　${level}　`)), `log «${text}»`);
  const dialog = page.locator("dialog.settings");
  const problem = dialog.locator(".obs-problem");
  const problemIs = (text) => until(async () => (await problem.textContent()) === text, `«${text}»`, 10000);

  step("the OBS dialog says why OBS is out of reach");
  await page.goto(relaydeck.url);
  await page.getByRole("button", { name: /OBS · 4455/ }).click();
  await problemIs("OBS aún no está configurado: escribe su contraseña y pulsa «Autoconfigurar OBS».");
  await dialog.getByLabel("Contraseña de OBS").fill(OBS_PASSWORD);
  await dialog.getByRole("button", { name: "Autoconfigurar OBS" }).click();
  const noAnswer = "OBS no responde en el puerto 4455 (¿está abierto y con el servidor WebSocket activado?)";
  await dialog.locator(".message").filter({ hasText: noAnswer }).waitFor();
  await obs.start();
  await dialog.getByLabel("Contraseña de OBS").fill("not-the-password");
  await dialog.getByRole("button", { name: "Autoconfigurar OBS" }).click();
  await dialog.locator(".message").filter({ hasText: "Contraseña de OBS incorrecta" }).waitFor();
  await page.screenshot({ path: join(artifacts, "obs-password-refused.png"), animations: "disabled" });
  await dialog.getByRole("button", { name: "Cerrar ajustes" }).click();
  await relaydeck.call("configure", { i: 8, url: "", key: OBS_PASSWORD });
  await until(async () => (await relaydeck.call("status")).obs === true, "OBS connected");

  step("the OBS dialog shows the address and the key masked, without asking for it");
  await page.getByRole("button", { name: /OBS · 4455/ }).click();
  await problem.waitFor({ state: "detached" });
  const block = dialog.getByRole("region", { name: "Configurar OBS a mano" });
  await block.waitFor();
  await block.getByText("rtmp://127.0.0.1:1935/live", { exact: true }).waitFor();
  const shownKey = block.getByLabel(/^Clave local/);
  assert.match((await shownKey.textContent()) ?? "", /^•+$/);
  assert.equal(keyCalls.length, 0, "the key is not fetched before it is asked for");

  step("Mostrar fetches and shows it; Copiar puts it on the clipboard");
  const stored = (await relaydeck.call("local_key", { renew: false })).key;
  await block.getByRole("button", { name: "Mostrar" }).click();
  await until(async () => (await shownKey.textContent()) === stored, "key shown");
  assert.deepEqual(keyCalls, ['{"renew":false}']);
  await block.getByRole("button", { name: "Ocultar" }).click();
  assert.match((await shownKey.textContent()) ?? "", /^•+$/);
  await block.getByRole("button", { name: "Copiar" }).nth(1).click();
  await block.getByText("Clave copiada.").waitFor();
  assert.ok((await page.evaluate(() => navigator.clipboard.readText())) === stored, "the key on the clipboard");
  await block.getByRole("button", { name: "Copiar" }).first().click();
  await block.getByText("Servidor copiado.").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "rtmp://127.0.0.1:1935/live");

  step("a new key, after the warning that OBS must be set again");
  await block.getByRole("button", { name: "Generar una clave nueva…" }).click();
  await block.getByText("OBS no podrá emitir hasta que lo configures otra vez").waitFor();
  await block.getByRole("button", { name: "Cancelar" }).click();
  assert.ok((await relaydeck.call("local_key", { renew: false })).key === stored, "cancel keeps the key");
  await block.getByRole("button", { name: "Generar una clave nueva…" }).click();
  await block.getByRole("button", { name: "Generar clave nueva" }).click();
  await block.getByText("Clave nueva guardada.").waitFor();
  const renewed = (await relaydeck.call("local_key", { renew: false })).key;
  assert.ok(/^[0-9a-f]{32}$/.test(renewed) && renewed !== stored, "a new key");
  await until(async () => (await shownKey.textContent()) === renewed, "new key shown");

  step("a publisher with the old key: refused, logged, shown in the OBS area");
  publisher = publish(stored);
  await block.getByText(`${WRONG}. Revisa la clave en OBS`).waitFor();
  await block.getByRole("button", { name: "Ocultar" }).click();  // no key in the picture
  await page.screenshot({ path: join(artifacts, "local-key-dialog.png"), animations: "disabled" });
  await dialog.getByRole("button", { name: "Cerrar ajustes" }).click();
  await page.locator("details.telemetry summary").click();
  await logged("Clave local renovada · configura OBS de nuevo", "Aviso");
  await logged(WRONG, "Aviso");
  const once = (await logTexts()).filter((l) => l.endsWith(`　${WRONG}`)).length;
  assert.equal(once, 1, "one refused connection, one line");
  const notice = page.locator(".wrong-key");
  await notice.waitFor();
  assert.match((await notice.textContent()) ?? "", new RegExp(WRONG));
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(artifacts, "local-key-notice.png"), animations: "disabled" });
  const status = JSON.stringify(await relaydeck.call("status"));
  assert.ok(!status.includes(stored) && !status.includes(renewed), "no key in the status document");
  assert.equal((await relaydeck.call("status")).input, false);

  step("the notice opens the OBS dialog");
  await notice.getByRole("button", { name: "Configurar OBS" }).click();
  await dialog.waitFor();
  await context.close();
  console.log(`ok: ${steps.length} steps`);
} catch (e) {
  failedAt(steps, e);
} finally {
  publisher?.kill("SIGKILL");
  await closeAll(browser, relaydeck, obs);
}
