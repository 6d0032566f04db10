/*
 * Runs the program without a window: a Bridge serves the panel on an io_context driven by the
 * thread that calls run(). make_headless creates the token and binds the port before it returns,
 * so either failure gives a message on stderr and nullptr. A stop request stops the io_context,
 * and run() then returns 0.
 */
#include <cstdlib>
#include <iostream>

#include <boost/asio/io_context.hpp>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/stop_requests.hpp"
#include "shell/token.hpp"

namespace shell {

namespace {

class Headless final : public Shell {
 public:
  Headless(core::Dispatcher& dispatcher, BridgeOptions options)
      : bridge_(io_, dispatcher, std::move(options)), stops_(io_, [this] { io_.stop(); }) {}

  Bridge& bridge() { return bridge_; }

  int run(const std::function<void()>& setup) override {
    if (setup) setup();
    io_.run();
    return 0;
  }

 private:
  // Declared first because bridge_ and stops_ are built on it; it is also destroyed after both.
  boost::asio::io_context io_{1};
  Bridge bridge_;
  StopRequests stops_;
};

}  // namespace

std::unique_ptr<Shell> make_headless(core::Dispatcher& dispatcher, HeadlessOptions options, std::ostream& announce) {
  BridgeOptions bridge;
  bridge.port = options.port;
  bridge.token = make_token();
  if (bridge.token.empty()) {
    std::cerr << "relaydeck: no random source for the bridge token\n";
    return nullptr;
  }
  try {
    auto shell = std::make_unique<Headless>(dispatcher, std::move(bridge));
    // Printed after the bind, so with port 0 the URL shows the port actually taken.
    announce << "panel: " << shell->bridge().panel_url() << std::endl;
    if (options.show) options.show(shell->bridge().panel_url());
    return shell;
  } catch (const boost::system::system_error& e) {
    std::cerr << "relaydeck: cannot serve the panel on 127.0.0.1:" << options.port << ": " << e.code().message()
              << "\n";
    return nullptr;
  }
}

bool display_available() {
#if defined(_WIN32)
  return false;  // the Windows window waits for its web view: the panel opens in the browser
#endif
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace shell
