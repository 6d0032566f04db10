// The window lives in its own module, librelaydeck-window.so beside the
// executable, so that a run without a window never maps GTK, WebKitGTK and
// what they pull in. This is all the two sides share: the module gets the
// page's script and a message handler, never the dispatcher or the token.
// The module is built and shipped with its executable; WindowHost changes
// with both.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace shell {

struct WindowHost {
  // Injected into the page's main frame: window.__relaydeck.invoke, with the
  // run's token in its closure.
  std::string user_script;
  // A message the page posted. False: not answered at all. True: `reply` is
  // called once with the answer's text, from any thread.
  std::function<bool(std::string_view message, std::function<void(std::string)> reply)> message;
  std::function<AssetAnswer(std::string_view path)> assets;
  std::function<void(std::string)> open_external;
  std::string dev_url;
  // How many destinations are sending now (0: the window closes at once).
  std::function<unsigned()> sending_outputs;
};

// The module's one entry: the window, or nullptr (with a one-line reason on
// stderr) when the display cannot be opened.
inline constexpr const char* kWindowEntry = "relaydeck_open_window";
using WindowEntry = Shell* (*)(const WindowHost& host);

inline constexpr const char* kWindowModule = "librelaydeck-window.so";

// The module beside the running executable (/proc/self/exe), or empty.
std::filesystem::path window_module_beside_executable();

// make_window with the module at an absolute path.
std::unique_ptr<Shell> make_window_from(const std::filesystem::path& module,
                                        core::Dispatcher& dispatcher, WindowOptions options);

}  // namespace shell
