// Shared by the update tests: a throwaway CA and a server certificate for the
// development update hosts, a fake maker's HTTPS server on port 443 (run the
// tests under tests/updates/hosts-run), signed catalogues, a recording
// xdg-open, and the build's update settings.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BINARY_DIR = process.env.RELAYDECK_BINARY_DIR || path.join(SOURCE_DIR, "build");
export const DEV_KEY = path.join(SOURCE_DIR, "tests/fixtures/updates/dev-signing-key.pem");
export const SETTINGS = JSON.parse(fs.readFileSync(path.join(BINARY_DIR, "update-settings/update-settings.json")));
export const UPDATER_TEXT = fs.readFileSync(path.join(BINARY_DIR, "src/updates/updater.js"), "utf8");
export const INSTALLER = "Varnek-Suite-Linux-x64.deb";
export const OWN_BUILD = 2026122005;

// The tests sign with the development key and serve the development hosts;
// a build configured with the maker's values cannot be tested this way.
export function devSettings() {
  const devPublic = crypto.createPublicKey(fs.readFileSync(DEV_KEY)).export({ format: "jwk" });
  return (
    SETTINGS.key.x === devPublic.x &&
    SETTINGS.key.y === devPublic.y &&
    SETTINGS.catalogue === "https://updates.relaydeck.example/catalogo.json" &&
    SETTINGS.download === "https://downloads.relaydeck.example/"
  );
}

export function tempDir(label) {
  const root = path.join(BINARY_DIR, "test-tmp");
  fs.mkdirSync(root, { recursive: true });
  return fs.mkdtempSync(path.join(root, label + "-"));
}

// A CA and a leaf certificate for both update hosts, made with OpenSSL.
export function makeCertificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const file = (name) => path.join(dir, name);
  run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
      "-subj", "/CN=Update test CA", "-keyout", file("ca.key"), "-out", file("ca.pem"));
  run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
      "/CN=updates.relaydeck.example", "-keyout", file("server.key"), "-out", file("server.csr"));
  fs.writeFileSync(file("ext.cnf"),
    "subjectAltName=DNS:updates.relaydeck.example,DNS:downloads.relaydeck.example\n" +
    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
      "-CAcreateserial", "-days", "2", "-extfile", file("ext.cnf"), "-out", file("server.pem"));
  const spki = crypto.createPublicKey(fs.readFileSync(file("server.key")))
    .export({ type: "spki", format: "der" });
  return {
    ca: file("ca.pem"),
    cert: file("server.pem"),
    key: file("server.key"),
    spkiHash: crypto.createHash("sha256").update(spki).digest("base64"),
  };
}

// The catalogue body as the maker writes it, signed with the development key
// through scripts/sign-catalogue.
export function signedCatalogue(body, dir) {
  const bodyFile = path.join(dir, `body-${crypto.randomUUID()}.json`);
  fs.writeFileSync(bodyFile, typeof body === "string" ? body : JSON.stringify(body));
  const out = execFileSync(path.join(SOURCE_DIR, "scripts/sign-catalogue"), [DEV_KEY, bodyFile]);
  fs.rmSync(bodyFile);
  return JSON.parse(out.toString());
}

export function flipPayloadBit(catalogue) {
  const bytes = Buffer.from(catalogue.payload, "base64");
  bytes[bytes.length - 3] ^= 0x01;
  return { ...catalogue, payload: bytes.toString("base64") };
}

export function body({ build = OWN_BUILD + 1, version = "2.0.0", sha256, expires = Date.now() + 3600000, product = "suite-linux" } = {}) {
  return { expires, products: { [product]: { build, version, sha256 }, "suite-windows": { build: 1, version: "0", sha256: "0".repeat(64) } } };
}

// The maker's two hosts on one HTTPS server, 127.0.0.1:443. `routes` maps
// "host/path" to a handler (req, res); anything else is a 404. Every request
// is counted in `hits` by the same key.
export async function startServer(certs, routes = {}) {
  const hits = {};
  const server = https.createServer({ cert: fs.readFileSync(certs.cert), key: fs.readFileSync(certs.key) }, (req, res) => {
    const key = `${(req.headers.host || "").split(":")[0]}${req.url}`;
    hits[key] = (hits[key] || 0) + 1;
    res.setHeader("Access-Control-Allow-Origin", "*");
    const route = server.routes[key];
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    route(req, res);
  });
  server.routes = routes;
  server.hits = hits;
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(443, "127.0.0.1", resolve);
  });
  return server;
}

export const CATALOGUE_KEY = "updates.relaydeck.example/catalogo.json";
export const INSTALLER_KEY = `downloads.relaydeck.example/${INSTALLER}`;

export const json = (value, headers = {}) => (req, res) => {
  res.writeHead(200, { "Content-Type": "application/json", ...headers }).end(JSON.stringify(value));
};
export const bytes = (data) => (req, res) => {
  res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": data.length }).end(data);
};
export const redirect = (location) => (req, res) => {
  res.writeHead(302, { Location: location }).end();
};

// `count` bytes of a repeating pattern, streamed in 64 KiB chunks with
// back-pressure, chunked (no Content-Length) unless `announce`.
export const stream = (count, { announce = false } = {}) => (req, res) => {
  res.writeHead(200, announce ? { "Content-Length": count } : {});
  const block = Buffer.alloc(65536, 0x5a);
  let left = count;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) {
        res.once("drain", pump);
        return;
      }
    }
    res.end();
  };
  res.on("error", () => {});
  req.socket.on("close", () => (left = 0));
  pump();
};

export function patternDigest(count) {
  const hash = crypto.createHash("sha256");
  const block = Buffer.alloc(65536, 0x5a);
  for (let left = count; left > 0; left -= block.length) hash.update(left >= block.length ? block : block.subarray(0, left));
  return hash.digest("hex");
}

// A directory holding an `xdg-open` that records its arguments in `log`.
export function fakeXdgOpen(dir) {
  const bin = path.join(dir, "bin");
  fs.mkdirSync(bin, { recursive: true });
  const log = path.join(dir, "xdg-open.log");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`, { mode: 0o755 });
  return { bin, log, calls: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []) };
}

export function varnekDirs(tmp) {
  return fs.existsSync(tmp) ? fs.readdirSync(tmp).filter((n) => n.startsWith("Varnek-")).map((n) => path.join(tmp, n)) : [];
}

export const sha256 = (data) => crypto.createHash("sha256").update(data).digest("hex");
