// The updater: run by `suite_update` as `node -e <text>`, where the text is
// `const SETTINGS = {...};` (the build's update settings) followed by this file.
//
// It checks the signed catalogue again (the page's check is advisory only),
// downloads the offered installer into a fresh private directory with a size
// cap and a SHA-256 check, and hands it to the system detached. Its only
// result is the exit code: 0 once the installer has started, 1 for any
// failure. It prints nothing.
/* global SETTINGS */
(function updater() {
  "use strict";
  const crypto = require("node:crypto");
  const fs = require("node:fs");
  const https = require("node:https");
  const os = require("node:os");
  const path = require("node:path");
  const { spawn } = require("node:child_process");

  const OWN_BUILD = SETTINGS.build;
  const CATALOGUE_LIMIT_MS = 12000;
  const DOWNLOAD_LIMIT_MS = 1800000;
  const MAX_INSTALLER_BYTES = 1500000000;
  const MAX_CATALOGUE_BYTES = 1 << 20;

  const PLATFORMS = {
    win32: { product: "suite-windows", installer: "Varnek-Suite-Windows-x64.exe" },
    darwin: { product: "suite-macos", installer: "Varnek-Suite-Mac.pkg" },
    linux: { product: "suite-linux", installer: "Varnek-Suite-Linux-x64.deb" },
  };
  const platform = PLATFORMS[process.platform] || PLATFORMS.darwin;

  class Failure extends Error {}
  const check = (condition) => {
    if (!condition) throw new Failure();
  };

  // Endpoints are build settings; still refuse anything but plain HTTPS.
  function endpoint(text, base) {
    const url = new URL(text, base);
    check(url.protocol === "https:" && url.username === "" && url.password === "");
    return url;
  }

  // One GET: redirects are failures (never followed), nothing cached, and
  // `limitMs` bounds the whole exchange, body included. `onBody` receives the
  // response once its status is known to be 2xx and must consume it.
  function get(url, limitMs, onBody) {
    return new Promise((resolve, reject) => {
      let settled = false;
      const finish = (error, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (error) {
          request.destroy();
          reject(error);
        } else {
          resolve(value);
        }
      };
      const request = https.get(
        url,
        { headers: { "Cache-Control": "no-store", Pragma: "no-cache", Accept: "*/*" }, agent: false },
        (response) => {
          if (response.statusCode < 200 || response.statusCode > 299) {
            response.resume();
            finish(new Failure());
            return;
          }
          onBody(response).then(
            (value) => finish(null, value),
            (error) => finish(error),
          );
        },
      );
      const timer = setTimeout(() => finish(new Failure()), limitMs);
      request.on("error", (error) => finish(error));
    });
  }

  async function readCatalogue(response) {
    const chunks = [];
    let size = 0;
    for await (const chunk of response) {
      size += chunk.length;
      check(size <= MAX_CATALOGUE_BYTES);
      chunks.push(chunk);
    }
    return Buffer.concat(chunks);
  }

  const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
  function base64(text) {
    check(typeof text === "string" && BASE64.test(text));
    return Buffer.from(text, "base64");
  }

  const isSafe = (n) => Number.isSafeInteger(n);

  // The catalogue entry for this platform, once its signature, expiry, build
  // and digest format have all been checked.
  async function verifiedEntry() {
    const raw = await get(endpoint(SETTINGS.catalogue), CATALOGUE_LIMIT_MS, readCatalogue);
    const catalogue = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(raw));
    check(catalogue !== null && typeof catalogue === "object");
    const payload = base64(catalogue.payload);
    const signature = base64(catalogue.signature);
    check(signature.length === 64);
    const key = crypto.createPublicKey({
      key: { kty: "EC", crv: "P-256", x: SETTINGS.key.x, y: SETTINGS.key.y },
      format: "jwk",
    });
    check(crypto.verify("sha256", payload, { key, dsaEncoding: "ieee-p1363" }, signature));

    const body = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(payload));
    check(body !== null && typeof body === "object");
    check(isSafe(body.expires) && Date.now() < body.expires);
    const products = body.products;
    check(products !== null && typeof products === "object");
    check(Object.prototype.hasOwnProperty.call(products, platform.product));
    const entry = products[platform.product];
    check(entry !== null && typeof entry === "object");
    check(isSafe(entry.build) && entry.build > OWN_BUILD);
    check(typeof entry.sha256 === "string" && /^[0-9a-f]{64}$/.test(entry.sha256));
    return entry;
  }

  // Streams the body into a new owner-only file, counting and hashing every
  // chunk before it is written; the file is closed whatever happens.
  async function download(url, file) {
    return get(url, DOWNLOAD_LIMIT_MS, async (response) => {
      const announced = Number(response.headers["content-length"]);
      check(!(announced > MAX_INSTALLER_BYTES));
      const handle = await fs.promises.open(
        file,
        fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | (fs.constants.O_NOFOLLOW || 0),
        0o600,
      );
      const hash = crypto.createHash("sha256");
      try {
        if (process.platform !== "win32") await handle.chmod(0o600);
        let size = 0;
        for await (const chunk of response) {
          size += chunk.length;
          check(size <= MAX_INSTALLER_BYTES);
          hash.update(chunk);
          for (let done = 0; done < chunk.length; ) {
            const { bytesWritten } = await handle.write(chunk, done, chunk.length - done);
            done += bytesWritten;
          }
        }
      } finally {
        await handle.close();
      }
      return hash.digest("hex");
    });
  }

  // Hands the installer to the system and stops tracking it, so it outlives
  // this interpreter and the program.
  function start(installer) {
    const [command, args] =
      process.platform === "win32"
        ? [installer, []]
        : process.platform === "linux"
          ? ["xdg-open", [installer]]
          : ["/usr/bin/open", [installer]];
    return new Promise((resolve, reject) => {
      const child = spawn(command, args, { detached: true, stdio: "ignore" });
      child.once("error", reject);
      child.once("spawn", () => {
        child.unref();
        resolve();
      });
    });
  }

  async function main() {
    const entry = await verifiedEntry();
    const url = endpoint(platform.installer, endpoint(SETTINGS.download));
    const directory = await fs.promises.mkdtemp(path.join(os.tmpdir(), "Varnek-"));
    await fs.promises.chmod(directory, 0o700);
    const installer = path.join(directory, platform.installer);
    const digest = await download(url, installer);
    if (digest !== entry.sha256) {
      await fs.promises.unlink(installer);
      throw new Failure();
    }
    await start(installer);
  }

  // Nothing may reach the (discarded) standard streams, not even an
  // unexpected error: the exit code is the whole answer.
  process.on("uncaughtException", () => process.exit(1));
  process.on("unhandledRejection", () => process.exit(1));
  main().then(
    () => process.exit(0),
    () => process.exit(1),
  );
})();
