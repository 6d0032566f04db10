// The shell hosts the panel and runs on the process's main thread until the
// user closes it. Two shells share the same dispatcher: the native window
// (one implementation file set per platform: GTK + WebKitGTK on Linux, in a
// module loaded only to show it) and, without a display or with --headless,
// the loopback browser bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "shell/assets.hpp"

namespace core {
class Dispatcher;
}

namespace shell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Serves until closed (the window: its close button, SIGINT or SIGTERM;
  // the bridge: SIGINT or SIGTERM); the exit status. `setup` is the
  // application's set-up hook, called once when the shell is ready and before
  // it starts serving; it must not wait for anything it starts.
  virtual int run(const std::function<void()>& setup) = 0;
};

struct HeadlessOptions {
  std::uint16_t port = 0;
  // Called once with the panel's address (its token included) after the
  // announcement, to show it (Windows: in the user's browser); may be empty.
  std::function<void(std::string)> show;
};

// Binds the bridge and prints the one line "panel: http://127.0.0.1:PORT/#token=TOKEN"
// to `announce` (flushed); the token is new every run and printed nowhere else.
// nullptr (with a one-line reason on stderr) when the port cannot be bound.
std::unique_ptr<Shell> make_headless(core::Dispatcher& dispatcher, HeadlessOptions options,
                                     std::ostream& announce);

// Whether this session could show a window (an X11 or Wayland display is set).
bool display_available();

struct WindowOptions {
  // A development server whose page replaces the embedded one (empty: the
  // embedded page). Honoured only by builds that are not release builds.
  std::string dev_url;
  // Hands an HTTPS address the user followed to the desktop's browser; called
  // on the shell's thread, must not block.
  std::function<void(std::string)> open_external;
  // One stderr line per command the page calls (its name and outcome kind).
  bool trace_ipc = false;
  // What the app's origin serves; empty: the embedded panel (answer_asset).
  std::function<AssetAnswer(std::string_view path)> assets;
};

// Creates the main window showing the panel, from the window module beside
// the executable (window_module.hpp). nullptr (with a one-line reason on
// stderr) when the module cannot be loaded or the display cannot be opened.
std::unique_ptr<Shell> make_window(core::Dispatcher& dispatcher, WindowOptions options);

}  // namespace shell
