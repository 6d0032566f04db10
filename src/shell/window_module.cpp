// The executable's side of the window: the page's calls bound to the
// dispatcher, and the module that shows them, loaded only when a window is
// wanted.
#include "shell/window_module.hpp"

#include <dlfcn.h>

#include <iostream>
#include <utility>

#include "core/commands.hpp"
#include "shell/page_ipc.hpp"
#include "shell/sending.hpp"
#include "shell/token.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

std::string_view kind_name(core::Outcome::Kind kind) {
  switch (kind) {
    case core::Outcome::Kind::ok:
      return "ok";
    case core::Outcome::Kind::code:
      return "code";
    case core::Outcome::Kind::rejected:
      break;
  }
  return "rejected";
}

// Only the right token gets an answer; the module never sees the token
// except inside the script it injects.
WindowHost host_for(core::Dispatcher& dispatcher, WindowOptions options, std::string token) {
  WindowHost host;
  host.user_script = invoke_script(token);
  host.message = [&dispatcher, token = std::move(token), trace = options.trace_ipc](
                     std::string_view message, std::function<void(std::string)> reply) {
    auto call = read_call(message, token);
    if (!call) return false;
    if (call->name.empty()) {
      reply(rejection_text(call->args.get<std::string>()));
      return true;
    }
    dispatcher.dispatch(
        call->name, call->args,
        [reply = std::move(reply), trace, name = call->name](core::Outcome outcome) {
          if (trace) {
            std::string line("ipc: ");
            line.append(name).append(" ").append(kind_name(outcome.kind));
            // The status document is what the panel shows anyway; other
            // results (accounts, events) stay out of the trace.
            if (name == "status" && outcome.kind == core::Outcome::Kind::ok)
              line.append(" ").append(outcome.value.dump());
            line.append("\n");
            std::cerr << line << std::flush;
          }
          reply(reply_text(outcome));
        });
    return true;
  };
  if (options.assets)
    host.assets = std::move(options.assets);
  else
    host.assets = answer_asset;
  host.open_external = std::move(options.open_external);
  host.dev_url = std::move(options.dev_url);
  host.sending_outputs = [&dispatcher] {
    core::Json snapshot;
    dispatcher.dispatch("status", core::Json::object(),
                        [&snapshot](core::Outcome o) { snapshot = std::move(o.value); });
    return sending_outputs(snapshot);
  };
  return host;
}

// An absolute path only: no search path anybody else could put a library in.
WindowEntry load_entry(const fs::path& module) {
  if (module.empty() || !module.is_absolute()) {
    std::cerr << "relaydeck: cannot load the window: the executable's folder is unknown\n";
    return nullptr;
  }
  // Never closed: GTK and WebKit cannot be unloaded, and the window runs
  // until the process ends. Bound lazily, as a linked library is: binding
  // every symbol of the ~150 libraries it pulls in at once would write
  // their symbol tables into private pages (4 MiB more for the window).
  void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    std::cerr << "relaydeck: cannot load the window: " << (why ? why : module.c_str()) << "\n";
    return nullptr;
  }
  auto* entry = reinterpret_cast<WindowEntry>(dlsym(handle, kWindowEntry));
  if (!entry) {
    std::cerr << "relaydeck: cannot load the window: " << module.c_str()
              << " is not this version's window module\n";
    return nullptr;
  }
  return entry;
}

}  // namespace

fs::path window_module_beside_executable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return {};
  return exe.parent_path() / kWindowModule;
}

std::unique_ptr<Shell> make_window_from(const fs::path& module, core::Dispatcher& dispatcher,
                                        WindowOptions options) {
  const WindowEntry entry = load_entry(module);
  if (!entry) return nullptr;
  std::string token = make_token();
  if (token.empty()) {
    std::cerr << "relaydeck: no random source for the page's token\n";
    return nullptr;
  }
  return std::unique_ptr<Shell>(entry(host_for(dispatcher, std::move(options), std::move(token))));
}

std::unique_ptr<Shell> make_window(core::Dispatcher& dispatcher, WindowOptions options) {
  return make_window_from(window_module_beside_executable(), dispatcher, std::move(options));
}

}  // namespace shell
