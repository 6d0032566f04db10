// The updater script exactly as the build embeds it, run as `suite_update`
// runs it (`node -e TEXT`), against a fake maker's server under the real
// development host names. Run under tests/updates/hosts-run.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import * as t from "./support.mjs";

const skip = t.devSettings() ? false : "the build is configured with non-development update settings";

let dir, certs, server;
before(async () => {
  if (skip) return;
  dir = t.tempDir("updater");
  certs = t.makeCertificates(dir);
  server = await t.startServer(certs);
});
after(() => {
  server?.close();
  server?.closeAllConnections();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// One run in a fresh TMPDIR with a recording xdg-open first on PATH.
async function runUpdater({ path: pathDirs } = {}) {
  for (const k of Object.keys(server.hits)) delete server.hits[k];
  const run = fs.mkdtempSync(path.join(dir, "run-"));
  const tmp = path.join(run, "tmp");
  fs.mkdirSync(tmp);
  const opener = t.fakeXdgOpen(run);
  const env = {
    PATH: pathDirs ?? `${opener.bin}:${process.env.PATH}`,
    TMPDIR: tmp,
    NODE_EXTRA_CA_CERTS: certs.ca,
  };
  const child = spawn(process.execPath, ["-e", t.UPDATER_TEXT], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const code = await new Promise((resolve) => child.on("close", resolve));
  return { code, output, tmp, opened: opener.calls(), dirs: t.varnekDirs(tmp) };
}

function serve(catalogue, installer) {
  server.routes = { [t.CATALOGUE_KEY]: t.json(catalogue), [t.INSTALLER_KEY]: installer };
}

const INSTALLER_BYTES = Buffer.from("a Debian package, as far as this test is concerned\n".repeat(1000));
const GOOD = t.sha256(INSTALLER_BYTES);

describe("updater", { skip }, () => {
  test("a good catalogue and installer: verified file in a private directory, handed to xdg-open", async () => {
    serve(t.signedCatalogue(t.body({ sha256: GOOD }), dir), t.bytes(INSTALLER_BYTES));
    const r = await runUpdater();
    assert.equal(r.code, 0);
    assert.equal(r.output, "", "prints nothing");
    assert.equal(r.dirs.length, 1);
    const [home] = r.dirs;
    assert.match(path.basename(home), /^Varnek-.+/);
    assert.equal(fs.statSync(home).mode & 0o777, 0o700);
    const installer = path.join(home, t.INSTALLER);
    assert.equal(fs.statSync(installer).mode & 0o777, 0o600);
    assert.equal(t.sha256(fs.readFileSync(installer)), GOOD);
    assert.deepEqual(r.opened, [installer]);
  });

  // Refused before anything is downloaded: no directory, nothing started.
  const refused = [
    ["an expired catalogue", () => t.signedCatalogue(t.body({ sha256: GOOD, expires: Date.now() - 1 }), dir)],
    ["the own build offered again", () => t.signedCatalogue(t.body({ sha256: GOOD, build: t.OWN_BUILD }), dir)],
    ["an upper-case sha256", () => t.signedCatalogue(t.body({ sha256: GOOD.toUpperCase() }), dir)],
    ["a short sha256", () => t.signedCatalogue(t.body({ sha256: GOOD.slice(1) }), dir)],
    ["one bit flipped in payload", () => t.flipPayloadBit(t.signedCatalogue(t.body({ sha256: GOOD }), dir))],
    ["a signature of the wrong size", () => {
      const c = t.signedCatalogue(t.body({ sha256: GOOD }), dir);
      return { ...c, signature: Buffer.concat([Buffer.from(c.signature, "base64"), Buffer.from([0])]).toString("base64") };
    }],
    ["a build beyond the safe integers", () => t.signedCatalogue(t.body({ sha256: GOOD, build: 2 ** 53 }), dir)],
    ["a fractional expiry", () => t.signedCatalogue(t.body({ sha256: GOOD, expires: Date.now() + 3600000.5 }), dir)],
    ["an expiry written as text", () => t.signedCatalogue(t.body({ sha256: GOOD, expires: String(Date.now() + 3600000) }), dir)],
    ["no entry for this platform", () => t.signedCatalogue(t.body({ sha256: GOOD, product: "suite-macos" }), dir)],
    ["a payload that is not base64", () => ({ ...t.signedCatalogue(t.body({ sha256: GOOD }), dir), payload: "@@@@" })],
  ];
  for (const [name, catalogue] of refused) {
    test(`refuses ${name}`, async () => {
      serve(catalogue(), t.bytes(INSTALLER_BYTES));
      const r = await runUpdater();
      assert.equal(r.code, 1);
      assert.equal(r.output, "");
      assert.deepEqual(r.dirs, []);
      assert.deepEqual(r.opened, []);
      assert.equal(server.hits[t.INSTALLER_KEY] ?? 0, 0);
    });
  }

  const failedRequests = [
    ["a redirect from the catalogue", () => {
      server.routes = {
        [t.CATALOGUE_KEY]: t.redirect("https://updates.relaydeck.example/moved.json"),
        "updates.relaydeck.example/moved.json": t.json(t.signedCatalogue(t.body({ sha256: GOOD }), dir)),
        [t.INSTALLER_KEY]: t.bytes(INSTALLER_BYTES),
      };
    }, "updates.relaydeck.example/moved.json"],
    ["a redirect from the download", () => {
      server.routes = {
        [t.CATALOGUE_KEY]: t.json(t.signedCatalogue(t.body({ sha256: GOOD }), dir)),
        [t.INSTALLER_KEY]: t.redirect("https://downloads.relaydeck.example/other.deb"),
        "downloads.relaydeck.example/other.deb": t.bytes(INSTALLER_BYTES),
      };
    }, "downloads.relaydeck.example/other.deb"],
    ["a catalogue answered with 500", () => {
      server.routes = { [t.CATALOGUE_KEY]: (req, res) => res.writeHead(500).end("{}") };
    }, t.INSTALLER_KEY],
    ["a missing installer", () => {
      server.routes = { [t.CATALOGUE_KEY]: t.json(t.signedCatalogue(t.body({ sha256: GOOD }), dir)) };
    }, null],
  ];
  for (const [name, setUp, neverHit] of failedRequests) {
    test(`fails on ${name}`, async () => {
      setUp();
      const r = await runUpdater();
      assert.equal(r.code, 1);
      assert.equal(r.output, "");
      assert.deepEqual(r.opened, []);
      if (neverHit) assert.equal(server.hits[neverHit] ?? 0, 0, "the redirect is not followed");
    });
  }

  test("a catalogue that does not answer within 12 s fails", async () => {
    const held = [];
    server.routes = { [t.CATALOGUE_KEY]: (req, res) => held.push(res) };
    const started = Date.now();
    const r = await runUpdater();
    assert.equal(r.code, 1);
    assert.ok(Date.now() - started >= 12000, "gave up before its limit");
    assert.deepEqual(r.dirs, []);
    for (const res of held) res.destroy();
  });

  test("a digest mismatch deletes the installer and starts nothing", async () => {
    serve(t.signedCatalogue(t.body({ sha256: "0".repeat(64) }), dir), t.bytes(INSTALLER_BYTES));
    const r = await runUpdater();
    assert.equal(r.code, 1);
    assert.equal(r.dirs.length, 1);
    assert.deepEqual(fs.readdirSync(r.dirs[0]), []);
    assert.deepEqual(r.opened, []);
  });

  test("an installer that cannot be started fails", async () => {
    serve(t.signedCatalogue(t.body({ sha256: GOOD }), dir), t.bytes(INSTALLER_BYTES));
    const empty = fs.mkdtempSync(path.join(dir, "nothing-"));
    const r = await runUpdater({ path: empty });
    assert.equal(r.code, 1);
    assert.equal(r.output, "");
  });

  // The cap counts what arrives, whatever the server announces.
  const oversized = [
    ["announced", true],
    ["streamed without a length", false],
  ];
  for (const [name, announce] of oversized) {
    test(`1 500 000 001 bytes ${name} fail and nothing is started`, async () => {
      const limit = 1500000000;
      serve(t.signedCatalogue(t.body({ sha256: GOOD }), dir), t.stream(limit + 1, { announce }));
      const r = await runUpdater();
      assert.equal(r.code, 1);
      assert.deepEqual(r.opened, []);
      for (const d of r.dirs)
        for (const f of fs.readdirSync(d)) assert.ok(fs.statSync(path.join(d, f)).size <= limit);
      fs.rmSync(r.tmp, { recursive: true, force: true });
    });
  }
});
