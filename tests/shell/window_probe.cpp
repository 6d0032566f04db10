// The window shell with a probe page at the app origin's root in place of the
// panel (every other path is the panel's embedded table):
// the page tries what a hostile or broken page might (plain-HTTP fetches,
// frames, calls without the token, navigating away) and reports through
// `configure` with url "report", which this host prints on stdout as
// "report: JSON". Links handed to the browser print "open: URL". The window
// is the build's window module, loaded as the application loads it.
#include <iostream>

#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/window_module.hpp"

namespace {

constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script defer src="/probe.js"></script></head>
<body><p>probe</p><a id="out" href="https://example.invalid/">out</a></body></html>
)";

constexpr const char* kProbe = R"JS(
const results = {};
const violations = [];
document.addEventListener("securitypolicyviolation", (e) =>
  violations.push({ uri: e.blockedURI, directive: e.violatedDirective }));
const settle = (p, ms) => Promise.race([
  p.then((v) => ({ value: v === undefined ? "undefined" : v }), (e) => ({ error: String(e) })),
  new Promise((r) => setTimeout(() => r({ pending: true }), ms)),
]);
const report = (tag, value) =>
  window.__relaydeck.invoke("configure", { i: 0, url: "report", key: JSON.stringify({ tag, value }) });
(async () => {
  results.status = await settle(window.__relaydeck.invoke("status", {}), 3000);
  results.unknown = await settle(window.__relaydeck.invoke("no_such_command", {}), 3000);
  results.plainHttp = await settle(fetch("http://127.0.0.1:9/data"), 3000);
  results.https = await settle(fetch("https://127.0.0.1:9/data"), 3000);
  const frame = document.createElement("iframe");
  document.body.appendChild(frame);
  results.frameInvoke = typeof frame.contentWindow.__relaydeck;
  const h = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers;
  const channel = h && h.relaydeck;
  results.frameChannel = channel ? "present" : "absent";
  if (channel) {
    results.frameGuess = await settle(channel.postMessage(JSON.stringify(
      { token: "A".repeat(43), name: "configure", args: { i: 0, url: "frame", key: "x" } })), 2000);
    results.frameNoToken = await settle(channel.postMessage(JSON.stringify(
      { name: "status", args: {} })), 2000);
  }
  const foreign = document.createElement("iframe");
  foreign.src = "http://127.0.0.1:9/frame.html";
  document.body.appendChild(foreign);
  const own = document.createElement("iframe");
  own.src = "/frame.html";
  document.body.appendChild(own);
  await new Promise((r) => setTimeout(r, 1500));
  results.violations = violations;
  // Every file of the embedded table as the page's origin serves it.
  results.assets = {};
  const paths = await (await fetch("/probe-paths.json")).json();
  for (const p of paths.concat(["/no-such-file.js"])) {
    const res = await fetch(p);
    const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", await res.arrayBuffer()));
    results.assets[p] = {
      status: res.status,
      type: res.headers.get("content-type"),
      csp: res.headers.get("content-security-policy"),
      sha256: Array.from(bytes).map((b) => b.toString(16).padStart(2, "0")).join(""),
    };
  }
  await report("probe", results);
  // Leaving the origin by script must be refused: the page stays and says so.
  location.href = "https://example.invalid/away";
  document.getElementById("out").click();
  window.open("https://example.invalid/popup");
  setTimeout(() => report("stayed", location.href), 1000);
})();
)JS";

}  // namespace

int main() {
  core::Context context;
  core::Runtime runtime;
  auto handlers = core::placeholder_handlers();
  handlers.configure = [](core::ConfigureArgs a) -> core::Task<core::Answer> {
    if (a.url == "report") std::cout << "report: " << a.key << std::endl;
    co_return core::Json(nullptr);
  };
  core::Dispatcher dispatcher(handlers, runtime.executor(), context);

  shell::WindowOptions options;
  options.trace_ipc = true;
  if (const char* dev = std::getenv("RELAYDECK_DEV_URL")) options.dev_url = dev;
  options.open_external = [](std::string url) { std::cout << "open: " << url << std::endl; };
  options.assets = [](std::string_view path) -> shell::AssetAnswer {
    if (path == "/") return {200, "text/html; charset=utf-8", kIndex};
    if (path == "/probe-paths.json") {
      core::Json paths = core::Json::array();
      for (const auto& asset : shell::embedded_assets()) paths.push_back(asset.path);
      return {200, "application/json", paths.dump()};
    }
    if (path == "/frame.html") return {200, "text/html; charset=utf-8", "<p>frame</p>"};
    if (path == "/probe.js") return {200, "text/javascript; charset=utf-8", kProbe};
    return shell::answer_asset(path);  // the panel's embedded table
  };
  // The build's window module, as the application loads it from beside itself.
  auto window = shell::make_window_from(RELAYDECK_WINDOW_MODULE, dispatcher, std::move(options));
  if (!window) return 1;
  const int status = window->run({});
  runtime.stop();
  return status;
}
