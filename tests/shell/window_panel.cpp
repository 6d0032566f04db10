// The real panel in the window shell, with scripts of the tests' own added
// to its page (ui/e2e/page-measures.js and tests/shell/panel_driver.js): the
// page is the embedded index.html, its files the embedded table, under the
// same content security policy. The status document is the host's, and the
// driver sets it through `configure` so the panel shows the moments of a show
// (idle, live, one destination failing) without peers:
//   url "state":  key is a JSON object whose members replace top-level keys
//   url "report": key is {"tag", "value"}, printed as "report: JSON"
//   url "wait":   answers whether the file "go-<key>" exists in
//                 $PANEL_WINDOW_GO (the test creates it when it has looked)
// `plan` arms and disarms, `obs_track` answers track 1; the other commands
// keep their placeholders.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/window_module.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main() {
  core::Context context;
  core::Runtime runtime;
  context.STATE.set("rtmp", true);
  const char* go = std::getenv("PANEL_WINDOW_GO");
  const std::filesystem::path go_dir = go ? go : ".";

  auto handlers = core::placeholder_handlers();
  handlers.configure = [&context, go_dir](core::ConfigureArgs a) -> core::Task<core::Answer> {
    if (a.url == "report") {
      std::cout << "report: " << a.key << std::endl;
    } else if (a.url == "state") {
      auto members = core::Json::parse(a.key, nullptr, false);
      if (members.is_object())
        for (auto& [key, value] : members.items()) context.STATE.set(key, value);
    } else if (a.url == "wait") {
      co_return core::Json(std::filesystem::exists(go_dir / ("go-" + a.key)));
    }
    co_return core::Json(nullptr);
  };
  handlers.plan = [&context](core::PlanArgs a) -> core::Task<core::Answer> {
    context.STATE.set("armed", a.action != "stop");
    co_return core::Json(nullptr);
  };
  handlers.obs_track = [](core::ObsTrackArgs a) -> core::Task<core::Answer> {
    co_return core::Json(a.track == 0 ? 1 : a.track);  // the profile's track 1
  };
  core::Dispatcher dispatcher(handlers, runtime.executor(), context);

  const std::string driver = read_file(RELAYDECK_PANEL_DRIVER);
  const std::string measures = read_file(RELAYDECK_PAGE_MEASURES);
  shell::WindowOptions options;
  options.trace_ipc = false;
  options.open_external = [](std::string url) { std::cout << "open: " << url << std::endl; };
  options.assets = [driver, measures](std::string_view path) -> shell::AssetAnswer {
    if (path == "/panel-driver.js") return {200, "text/javascript; charset=utf-8", driver};
    if (path == "/page-measures.js") return {200, "text/javascript; charset=utf-8", measures};
    if (path == "/" || path == "/index.html") {
      auto page = shell::answer_asset("/index.html");
      const auto end = page.body.rfind("</body>");
      if (end != std::string::npos)
        page.body.insert(end,
                         "<script defer src=\"/page-measures.js\"></script>\n"
                         "<script defer src=\"/panel-driver.js\"></script>\n");
      return page;
    }
    return shell::answer_asset(path);
  };
  auto window = shell::make_window_from(RELAYDECK_WINDOW_MODULE, dispatcher, std::move(options));
  if (!window) return 1;
  const int status = window->run({});
  runtime.stop();
  return status;
}
