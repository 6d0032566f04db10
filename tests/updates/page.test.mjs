// The update check in the page (/updates.js as build/relaydeck embeds and
// serves it, under the page's content security policy) in headless Chromium,
// against a fake maker's server under the development host names. The
// command bridge is the window's injected `__relaydeck` stand-in, except in
// the last test, where the page reaches the real backend over the browser
// bridge. Run under tests/updates/hosts-run.
// The panel has buttons and a dialog of its own: the update check's are the
// body's direct children.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import * as t from "./support.mjs";

const require = createRequire(path.join(t.SOURCE_DIR, "ui/package.json"));
const { chromium } = require("playwright-core");

const skip = t.devSettings() ? false : "the build is configured with non-development update settings";

const LINUX_UA =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15";
const TEXT = {
  idle: "Actualizaciones",
  latest: "Tienes la versión más reciente del catálogo.",
  unverified: "No se pudo verificar el catálogo. Comprueba la dirección, la firma y la conexión.",
  opened: "Instalador abierto. Guarda tu trabajo y cierra ambas aplicaciones antes de continuar.",
  busy: "Espera a que finalice el trabajo activo.",
  failed: "No se pudo preparar la actualización. Comprueba Internet e inténtalo de nuevo.",
};

// build/relaydeck without a window, in a private HOME; `env` is added.
async function startApp(dir, env = {}) {
  const home = fs.mkdtempSync(path.join(dir, "app-"));
  const base = { ...process.env };
  for (const k of ["DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"]) delete base[k];
  const child = spawn(path.join(t.BINARY_DIR, "relaydeck"), ["--headless"], {
    env: { ...base, HOME: home, XDG_DATA_HOME: path.join(home, "data"), ...env },
    stdio: ["ignore", "pipe", "ignore"],
  });
  let out = "";
  const url = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/panel: (http:\/\/127\.0\.0\.1:\d+\/)#token=([A-Za-z0-9_-]{43})\n/);
      if (m) resolve({ base: m[1], token: m[2] });
    });
    child.once("exit", () => reject(new Error("relaydeck ended: " + out)));
  });
  return { child, ...url };
}

let dir, certs, server, app, browser;
before(async () => {
  if (skip) return;
  dir = t.tempDir("update-page");
  certs = t.makeCertificates(dir);
  server = await t.startServer(certs);
  app = await startApp(dir);
  browser = await chromium.launch({
    executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(),
    args: ["--no-sandbox", "--disable-gpu", `--ignore-certificate-errors-spki-list=${certs.spkiHash}`],
  });
});
after(async () => {
  await browser?.close();
  app?.child.kill("SIGTERM");
  server?.close();
  server?.closeAllConnections();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const INSTALLER_BYTES = Buffer.from("installer bytes\n".repeat(4096));
const GOOD = t.sha256(INSTALLER_BYTES);

function serveCatalogue(catalogue) {
  for (const k of Object.keys(server.hits)) delete server.hits[k];
  server.routes = { [t.CATALOGUE_KEY]: t.json(catalogue), [t.INSTALLER_KEY]: t.bytes(INSTALLER_BYTES) };
}

// A page with the window's bridge stand-in: `suite_update` answers what the
// test resolves or rejects through window.__answer.
async function openPage({ userAgent = LINUX_UA, bridge = true } = {}) {
  const context = await browser.newContext({ userAgent });
  const page = await context.newPage();
  if (bridge) {
    await page.addInitScript((token) => {
      window.__calls = [];
      window.__relaydeck = {
        invoke(name, args) {
          // The page's own commands (the panel's status poll) reach the real bridge.
          if (name !== "suite_update") {
            return fetch(`/ipc/${name}`, {
              method: "POST",
              headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
              body: JSON.stringify(args ?? {}),
            }).then(async (reply) => {
              const value = await reply.json();
              if (!reply.ok) throw value;
              return value;
            });
          }
          window.__calls.push([name, args]);
          return new Promise((resolve, reject) => (window.__answer = { resolve, reject }));
        },
      };
    }, app.token);
  }
  await page.goto(`${app.base}#token=${app.token}`);
  // A handle, not a locator: the button's text changes while a test holds it.
  const button = await page.locator("body > button", { hasText: /Actualiza/ }).elementHandle();
  return { page, context, button };
}

// A page on an installed (fake) clock. The panel's 150 ms status poll would
// run thousands of times through a clock jump; here its commands stay
// unanswered (these tests make no update command).
async function openClockedPage() {
  const context = await browser.newContext({ userAgent: LINUX_UA });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__relaydeck = { invoke: () => new Promise(() => {}) };
  });
  await page.clock.install();
  await page.goto(`${app.base}#token=${app.token}`);
  return { context, page };
}

const dialogText = (page) => page.locator("body > dialog[open] p").textContent();

describe("the page's update check", { skip }, () => {
  test("the button: text, place and colours", async () => {
    serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD, build: t.OWN_BUILD }), dir));
    const { page, context, button } = await openPage();
    assert.equal(await button.textContent(), TEXT.idle);
    const style = await button.evaluate((b) => {
      const s = getComputedStyle(b);
      return [s.position, s.bottom, s.right, s.zIndex, s.backgroundColor, s.color, s.borderTopWidth,
              s.borderTopStyle, s.borderTopColor, s.borderTopLeftRadius, s.fontSize, s.paddingTop, s.paddingLeft];
    });
    assert.deepEqual(style, ["fixed", "8px", "12px", "98", "rgb(25, 35, 50)", "rgb(188, 195, 202)", "1px",
                             "solid", "rgb(68, 75, 83)", "8px", "12px", "5px", "10px"]);
    // Loaded a second time, the script adds no second button.
    await page.addScriptTag({ url: "/updates.js" });
    assert.equal(await page.locator("body > button", { hasText: /Actualiza/ }).count(), 1);
    await context.close();
  });

  const builds = [
    [t.OWN_BUILD, TEXT.idle],
    [t.OWN_BUILD + 1, "Actualizar ahora · 2.0.0"],
  ];
  for (const [build, shown] of builds) {
    test(`build ${build} shows "${shown}"`, async () => {
      serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD, build }), dir));
      const { page, context, button } = await openPage();
      if (build > t.OWN_BUILD) {
        await page.waitForFunction(() => document.querySelector("body > button").textContent.startsWith("Actualizar ahora"));
        assert.equal(await button.textContent(), shown);
        const colours = await button.evaluate((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
        assert.deepEqual(colours, ["rgb(37, 71, 131)", "rgb(255, 255, 255)"]);
      } else {
        await button.click();
        assert.equal(await dialogText(page), TEXT.latest);
        assert.equal(await button.textContent(), shown);
      }
      await context.close();
    });
  }

  test("an upper-case sha256 is still offered by the page", async () => {
    serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD.toUpperCase() }), dir));
    const { page, context, button } = await openPage();
    await page.waitForFunction(() => document.querySelector("body > button").textContent.startsWith("Actualizar ahora"));
    assert.equal(await button.textContent(), "Actualizar ahora · 2.0.0");
    await context.close();
  });

  // Refused catalogues: the automatic check stays silent, a manual one says so.
  const refused = [
    ["an expired catalogue", () => serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD, expires: Date.now() - 1 }), dir))],
    ["one bit flipped in payload", () => serveCatalogue(t.flipPayloadBit(t.signedCatalogue(t.body({ sha256: GOOD }), dir)))],
    ["a build beyond the safe integers", () => serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD, build: 2 ** 53 }), dir))],
    ["no entry for this platform", () => serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD, product: "suite-macos" }), dir))],
    ["a redirect", () => {
      serveCatalogue(null);
      server.routes = {
        [t.CATALOGUE_KEY]: t.redirect("https://updates.relaydeck.example/moved.json"),
        "updates.relaydeck.example/moved.json": t.json(t.signedCatalogue(t.body({ sha256: GOOD }), dir)),
      };
    }],
    ["a 404", () => {
      serveCatalogue(null);
      server.routes = {};
    }],
  ];
  for (const [name, setUp] of refused) {
    test(`refuses ${name}`, async () => {
      setUp();
      const { page, context, button } = await openPage();
      await button.click();
      assert.equal(await dialogText(page), TEXT.unverified);
      assert.equal(await button.textContent(), TEXT.idle);
      assert.equal(await page.locator("body > dialog").count(), 1, "the automatic check showed nothing");
      assert.equal(server.hits["updates.relaydeck.example/moved.json"] ?? 0, 0, "redirects are not followed");
      assert.deepEqual(await page.evaluate(() => window.__calls), []);
      await context.close();
    });
  }

  test("automatic checks: at load, every 6 hours and when the network comes back", async () => {
    // Each check finds a newer version, so the button tells when each has ended;
    // the catalogue outlives the page's clock jump.
    const offer = (version) => {
      const expires = Date.now() + 30 * 86400000;
      server.routes[t.CATALOGUE_KEY] = t.json(t.signedCatalogue(t.body({ sha256: GOOD, version, expires }), dir));
    };
    // Polled from here in real time, whatever the page's installed clock does.
    const shows = async (version) => {
      const end = Date.now() + 10000;
      while ((await page.evaluate(() => document.querySelector("body > button").textContent)) !== `Actualizar ahora · ${version}`) {
        if (Date.now() > end) throw new Error(`the button never showed ${version}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    };
    serveCatalogue(null);
    offer("2.0.1");
    const { context, page } = await openClockedPage();
    await shows("2.0.1");
    offer("2.0.2");
    await page.clock.runFor(21600000 - 1000);
    assert.equal(server.hits[t.CATALOGUE_KEY], 1);
    await page.clock.runFor(1000);
    await shows("2.0.2");
    offer("2.0.3");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await shows("2.0.3");
    assert.equal(server.hits[t.CATALOGUE_KEY], 3);
    assert.equal(await page.locator("body > dialog").count(), 0, "automatic checks show nothing");
    await context.close();
  });

  test("a catalogue that does not answer within 8 s fails the check", async () => {
    serveCatalogue(null);
    let arrivals = 0;
    const held = [];
    server.routes = { [t.CATALOGUE_KEY]: (req, res) => (arrivals++, held.push(res)) };
    const { context, page } = await openClockedPage();
    const button = await page.locator("body > button", { hasText: /Actualiza/ }).elementHandle();
    const waitFor = async (condition) => {
      const end = Date.now() + 10000;
      while (!(await condition())) {
        if (Date.now() > end) throw new Error("condition not met in time");
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    };
    await waitFor(() => arrivals === 1);
    await page.clock.runFor(8000);  // the automatic check gives up, silently
    await button.click();
    await waitFor(() => arrivals === 2);
    await page.clock.runFor(7900);
    assert.equal(await page.locator("body > dialog").count(), 0, "still waiting");
    await page.clock.runFor(100);
    await waitFor(async () => (await page.locator("body > dialog[open]").count()) === 1);
    assert.equal(await dialogText(page), TEXT.unverified);
    for (const res of held) res.destroy();
    await context.close();
  });

  test("a click while the automatic check runs does nothing", async () => {
    const catalogue = t.signedCatalogue(t.body({ sha256: GOOD }), dir);
    serveCatalogue(catalogue);
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let arrived;
    const requested = new Promise((resolve) => (arrived = resolve));
    server.routes[t.CATALOGUE_KEY] = (req, res) => {
      arrived();
      held.then(() => t.json(catalogue)(req, res));
    };
    const { page, context, button } = await openPage();
    await requested;
    await button.click();
    release();
    await page.waitForFunction(() => document.querySelector("body > button").textContent.startsWith("Actualizar ahora"));
    assert.equal(server.hits[t.CATALOGUE_KEY], 1);
    assert.equal(await page.locator("body > dialog").count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__calls), []);
    await context.close();
  });

  const answers = [
    ["success", (p) => p.evaluate(() => window.__answer.resolve(null)), TEXT.opened],
    ["BUSY", (p) => p.evaluate(() => window.__answer.reject("BUSY")), TEXT.busy],
    ["UPDATE", (p) => p.evaluate(() => window.__answer.reject("UPDATE")), TEXT.failed],
    ["an IPC error", (p) => p.evaluate(() => window.__answer.reject(new Error("unknown command"))), TEXT.failed],
  ];
  for (const [name, answer, message] of answers) {
    test(`installation, suite_update answering ${name}`, async () => {
      serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD }), dir));
      const { page, context, button } = await openPage();
      await page.waitForFunction(() => document.querySelector("body > button").textContent.startsWith("Actualizar ahora"));
      await button.click();
      await page.waitForFunction(() => window.__calls.length === 1);
      assert.deepEqual(await page.evaluate(() => window.__calls), [["suite_update", {}]]);
      assert.equal(await button.textContent(), "Descargando y verificando…");
      assert.equal(await button.isDisabled(), true);
      await answer(page);
      assert.equal(await dialogText(page), message);
      assert.equal(await button.isDisabled(), false);
      assert.equal(await button.textContent(), "Actualizar ahora · 2.0.0");
      await context.close();
    });
  }

  test("the message dialog: look, Cerrar and Escape, removed when closed", async () => {
    serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD, build: t.OWN_BUILD }), dir));
    const { page, context, button } = await openPage();
    await page.setViewportSize({ width: 1150, height: 825 });
    await button.click();
    const dialog = page.locator("body > dialog[open]");
    const look = await dialog.evaluate((d) => {
      const s = getComputedStyle(d);
      const r = d.getBoundingClientRect();
      const b = getComputedStyle(d.querySelector("button"));
      return {
        dialog: [s.backgroundColor, s.color, s.fontSize, s.paddingTop, s.borderTopWidth, s.borderTopColor,
                 s.borderTopLeftRadius, s.overflowWrap],
        centred: Math.abs(r.left + r.width / 2 - innerWidth / 2) < 2 && Math.abs(r.top + r.height / 2 - innerHeight / 2) < 2,
        narrow: r.width <= 440,
        button: [d.querySelector("button").textContent, b.backgroundColor, b.color, b.paddingTop, b.borderTopLeftRadius],
      };
    });
    assert.deepEqual(look, {
      dialog: ["rgb(25, 28, 32)", "rgb(255, 255, 255)", "15px", "22px", "1px", "rgb(68, 75, 83)", "16px", "anywhere"],
      centred: true,
      narrow: true,
      button: ["Cerrar", "rgb(37, 71, 131)", "rgb(255, 255, 255)", "10px", "8px"],
    });
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelectorAll("body > dialog").length === 0);

    await page.setViewportSize({ width: 300, height: 600 });
    await button.click();
    const width = await page.locator("body > dialog[open]").evaluate((d) => d.getBoundingClientRect().width);
    assert.ok(width <= 300 * 0.92 + 0.5, `at most 92 % of the view wide (${width})`);
    await page.locator("body > dialog[open] button").click();
    await page.waitForFunction(() => document.querySelectorAll("body > dialog").length === 0);
    await context.close();
  });

  // Each system picks its own product; the catalogue offers each a different version.
  const systems = [
    [LINUX_UA, "linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0", "windows"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0", "macos"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)", "macos"],
  ];
  for (const [userAgent, system] of systems) {
    test(`the user agent picks suite-${system}`, async () => {
      const products = {};
      for (const s of ["linux", "windows", "macos"])
        products[`suite-${s}`] = { build: t.OWN_BUILD + 1, version: `v-${s}`, sha256: GOOD };
      serveCatalogue(t.signedCatalogue({ expires: Date.now() + 3600000, products }, dir));
      const { page, context, button } = await openPage({ userAgent });
      await page.waitForFunction(() => document.querySelector("body > button").textContent.startsWith("Actualizar ahora"));
      assert.equal(await button.textContent(), `Actualizar ahora · v-${system}`);
      await context.close();
    });
  }
});

describe("the page through the browser bridge", { skip }, () => {
  test("without an injected bridge the page reaches suite_update with its tab's token", async () => {
    const run = fs.mkdtempSync(path.join(dir, "bridge-"));
    const tmp = path.join(run, "tmp");
    fs.mkdirSync(tmp);
    const opener = t.fakeXdgOpen(run);
    const real = await startApp(dir, { PATH: `${opener.bin}:${process.env.PATH}`, TMPDIR: tmp, NODE_EXTRA_CA_CERTS: certs.ca });
    try {
      serveCatalogue(t.signedCatalogue(t.body({ sha256: GOOD }), dir));
      const context = await browser.newContext({ userAgent: LINUX_UA });
      const page = await context.newPage();
      await page.goto(`${real.base}#token=${real.token}`);
      const button = await page.locator("body > button", { hasText: /Actualiza/ }).elementHandle();
      await page.waitForFunction(() => document.querySelector("body > button").textContent.startsWith("Actualizar ahora"));
      await button.click();
      assert.equal(await dialogText(page), TEXT.opened);
      const dirs = t.varnekDirs(tmp);
      assert.equal(dirs.length, 1);
      assert.deepEqual(opener.calls(), [path.join(dirs[0], t.INSTALLER)]);
      await context.close();
    } finally {
      real.child.kill("SIGTERM");
    }
  });
});
