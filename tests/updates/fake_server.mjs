// The fake maker's server as a program, for tests written in C++:
//
//   node fake_server.mjs DIR
//
// makes a throwaway CA (DIR/ca.pem, for NODE_EXTRA_CA_CERTS) and serves the
// files DIR/www/HOST/NAME as https://HOST/NAME on 127.0.0.1:443, appending
// "HOST/NAME" to DIR/requests.log for every request. Prints "ready" once
// listening; runs until killed.
import fs from "node:fs";
import path from "node:path";

import * as t from "./support.mjs";

const dir = process.argv[2];
const certs = t.makeCertificates(dir);
fs.copyFileSync(certs.ca, path.join(dir, "ca.pem"));
const www = path.join(dir, "www");
const log = path.join(dir, "requests.log");
const routes = new Proxy({}, {
  get(_, key) {
    fs.appendFileSync(log, `${key}\n`);
    const file = path.join(www, key);
    if (!file.startsWith(www + path.sep) || !fs.existsSync(file)) return undefined;
    return t.bytes(fs.readFileSync(file));
  },
});
await t.startServer(certs, routes);
process.stdout.write("ready\n");
