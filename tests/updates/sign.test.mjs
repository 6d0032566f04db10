// scripts/sign-catalogue --new-key: the maker's update key, and a catalogue
// signed with it that the page's check (Web Crypto, ECDSA P-256) accepts
// with the printed settings.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";
import assert from "node:assert/strict";

import { SOURCE_DIR } from "./support.mjs";

const SIGN = path.join(SOURCE_DIR, "scripts/sign-catalogue");

test("a new key signs catalogues its printed settings verify", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "sign-"));
  const keyFile = path.join(dir, "maker.pem");
  const printed = execFileSync(SIGN, ["--new-key", keyFile]).toString();
  const m = printed.match(/^-DRELAYDECK_UPDATE_KEY_X=([A-Za-z0-9_-]{43}) -DRELAYDECK_UPDATE_KEY_Y=([A-Za-z0-9_-]{43})\n$/);
  assert.ok(m, printed);
  assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
  assert.ok(!printed.includes("PRIVATE"));

  const bodyFile = path.join(dir, "body.json");
  fs.writeFileSync(bodyFile, JSON.stringify({ expires: Date.now() + 60000, products: {} }));
  const catalogue = JSON.parse(execFileSync(SIGN, [keyFile, bodyFile]).toString());
  const key = await crypto.subtle.importKey("jwk", { kty: "EC", crv: "P-256", x: m[1], y: m[2] },
    { name: "ECDSA", namedCurve: "P-256" }, false, ["verify"]);
  const ok = await crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, key,
    Buffer.from(catalogue.signature, "base64"), Buffer.from(catalogue.payload, "base64"));
  assert.equal(ok, true);

  // An existing key file is never overwritten.
  const before = fs.readFileSync(keyFile);
  const again = spawnSync(SIGN, ["--new-key", keyFile]);
  assert.equal(again.status, 1);
  assert.deepEqual(fs.readFileSync(keyFile), before);
  fs.rmSync(dir, { recursive: true });
});
