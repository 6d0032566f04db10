// The shell hosts the panel and runs on the process's main thread until the
// user closes it. Today's build has one shell: the headless browser bridge.
// A window shell (GTK + WebKitGTK) will implement the same interface and be
// chosen when a display is available.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "core/commands.hpp"

namespace shell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Serves until closed (for the bridge: SIGINT or SIGTERM); the exit status.
  virtual int run() = 0;
};

struct HeadlessOptions {
  std::uint16_t port = 0;
};

// Binds the bridge and prints the one line "panel: http://127.0.0.1:PORT/#token=TOKEN"
// to `announce` (flushed); the token is new every run and printed nowhere else.
// nullptr (with a one-line reason on stderr) when the port cannot be bound.
std::unique_ptr<Shell> make_headless(core::Dispatcher& dispatcher, HeadlessOptions options, std::ostream& announce);

// Whether this session could show a window (a display is set).
bool display_available();

}  // namespace shell
