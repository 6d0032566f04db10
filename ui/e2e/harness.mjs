// The peers of a browser run: build/relaydeck --headless with a private data
// folder, the stand-alone fake OBS, and Chromium through playwright-core.
// The RTMPS destinations (nginx behind a TLS front, trusted through
// SSL_CERT_FILE) are started by the calling test program, which also puts
// everything inside a private network namespace.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};

// Resolves once `pattern` matches the child's output so far.
function awaitLine(child, pattern, what, ms = 15000) {
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`${what}: no ${pattern} in ${ms} ms: ${seen}`)), ms);
    const onData = (chunk) => {
      seen += chunk.toString();
      const m = seen.match(pattern);
      if (m) {
        clearTimeout(timer);
        child.stdout.off("data", onData);
        resolve(m);
      }
    };
    child.stdout.on("data", onData);
    child.once("exit", (code) => reject(new Error(`${what} ended (${code}) before ${pattern}: ${seen}`)));
  });
}

const exited = (child) =>
  child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once("exit", resolve));

export class Relaydeck {
  constructor(binary, dataDir) {
    this.binary = binary;
    this.dataDir = dataDir;
  }

  async start() {
    const home = join(this.dataDir, "home");
    mkdirSync(home, { recursive: true });
    const childEnv = { ...process.env, HOME: home, XDG_DATA_HOME: join(this.dataDir, "data") };
    delete childEnv.DBUS_SESSION_BUS_ADDRESS;
    delete childEnv.DISPLAY;
    delete childEnv.WAYLAND_DISPLAY;
    this.child = spawn(this.binary, ["--headless"], { env: childEnv, stdio: ["ignore", "pipe", "inherit"] });
    const m = await awaitLine(this.child, /panel: (http:\/\/127\.0\.0\.1:\d+)\/#token=([A-Za-z0-9_-]+)\n/, "relaydeck");
    this.origin = m[1];
    this.token = m[2];
    this.url = `${this.origin}/#token=${this.token}`;
    return this;
  }

  // A command straight to the bridge, as the page sends it (for set-up the
  // test does not need to click through).
  async call(name, args = {}) {
    const r = await fetch(`${this.origin}/ipc/${name}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${this.token}`, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    const body = await r.json();
    if (r.status !== 200) throw new Error(`${name}: ${r.status} ${JSON.stringify(body)}`);
    return body;
  }

  async stop() {
    if (!this.child) return;
    this.child.kill("SIGTERM");
    await exited(this.child);
    this.child = undefined;
  }
}

export class FakeObs {
  // `args`: more options (for example --ffmpeg with a publisher of its own).
  constructor(binary, password, args = []) {
    this.binary = binary;
    this.password = password;
    this.args = args;
  }

  async start() {
    this.child = spawn(this.binary, ["--password-env", "PANEL_OBS_PASSWORD", ...this.args], {
      env: { ...process.env, PANEL_OBS_PASSWORD: this.password },
      stdio: ["pipe", "pipe", "inherit"],
    });
    await awaitLine(this.child, /ready \d+\n/, "fake_obs");
    return this;
  }

  async stop() {
    if (!this.child) return;
    this.child.stdin.end("quit\n");
    const done = exited(this.child);
    const timer = setTimeout(() => this.child?.kill("SIGKILL"), 5000);
    await done;
    clearTimeout(timer);
    this.child = undefined;
  }
}

export async function launchChromium() {
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  return chromium.launch({
    executablePath,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Console lines and policy violations of one page.
export async function watchPage(page) {
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => consoleLines.push(`pageerror: ${e.message}`));
  await page.addInitScript(() => {
    window.__csp = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  return {
    consoleLines,
    async violations() {
      const fromPage = await page.evaluate(() => window.__csp ?? []).catch(() => []);
      const fromConsole = consoleLines.filter((l) => /Content Security Policy/i.test(l));
      return [...fromPage, ...fromConsole];
    },
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits (bounded) until `check` returns a truthy value.
export async function until(check, what, ms = 20000, every = 100) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(every);
  }
}

// The named steps of a run, each printed as it starts; a failure names the
// last one.
export function stepLog() {
  const steps = [];
  const step = (name) => {
    steps.push(name);
    console.log(`· ${name}`);
  };
  return { steps, step };
}

export function failedAt(steps, e) {
  console.error(`failed at «${steps.at(-1)}»: ${e?.stack ?? e}`);
  process.exitCode = 1;
}

export async function assertNoPolicyViolations(watcher) {
  const violations = await watcher.violations();
  assert.deepEqual(violations, [], `CSP violations:\n${violations.join("\n")}`);
}

// The browser, then each peer, ended whatever happened before.
export async function closeAll(browser, ...peers) {
  await browser.close().catch(() => {});
  for (const peer of peers) await peer.stop().catch(() => {});
}
