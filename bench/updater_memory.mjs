// How much memory the updater's interpreter needs for a full-size download:
// serves a 1 500 000 000-byte installer with its right digest from the fake
// maker's server, runs the embedded updater as `suite_update` does and prints
// the interpreter's peak resident memory and the time taken. Not a test.
//
//   tests/updates/hosts-run node bench/updater_memory.mjs [BYTES]     (after a build)
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import * as t from "../tests/updates/support.mjs";

const SIZE = Number(process.argv[2] ?? 1500000000);
const dir = t.tempDir("updater-memory");
try {
  const certs = t.makeCertificates(dir);
  const digest = t.patternDigest(SIZE);
  const server = await t.startServer(certs, {
    [t.CATALOGUE_KEY]: t.json(t.signedCatalogue(t.body({ sha256: digest }), dir)),
    [t.INSTALLER_KEY]: t.stream(SIZE, { announce: true }),
  });
  const tmp = path.join(dir, "tmp");
  fs.mkdirSync(tmp);
  const opener = t.fakeXdgOpen(dir);
  const script = path.join(dir, "updater.js");
  fs.writeFileSync(script, t.UPDATER_TEXT);
  // wait4() gives the child's peak resident set size (kB) once it has ended.
  const measure = `
import os, sys, time
start = time.monotonic()
pid = os.posix_spawn(sys.argv[1], [sys.argv[1], "-e", open(sys.argv[2]).read()], os.environ)
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss, round(time.monotonic() - start, 1))`;
  const env = { ...process.env, PATH: `${opener.bin}:${process.env.PATH}`, TMPDIR: tmp, NODE_EXTRA_CA_CERTS: certs.ca };
  delete env.NODE_OPTIONS;
  // The server runs in this process, so the measurement must not block it.
  const child = spawn("python3", ["-c", measure, process.execPath, script], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  await new Promise((resolve) => child.on("close", resolve));
  const [code, maxKb, seconds] = out.trim().split(" ");
  const dirs = t.varnekDirs(tmp);
  const size = dirs.length ? fs.statSync(path.join(dirs[0], t.INSTALLER)).size : 0;
  console.log(`exit ${code}; installer ${size} bytes; handed over: ${opener.calls().length === 1}`);
  console.log(`peak resident memory of the interpreter: ${(maxKb / 1024).toFixed(1)} MiB; ${seconds} s`);
  server.close();
  server.closeAllConnections();
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
