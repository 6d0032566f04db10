#include <csignal>
#include <cstdlib>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/token.hpp"

namespace shell {

namespace {

class Headless final : public Shell {
 public:
  Headless(core::Dispatcher& dispatcher, BridgeOptions options)
      : bridge_(io_, dispatcher, std::move(options)), signals_(io_, SIGINT, SIGTERM) {}

  Bridge& bridge() { return bridge_; }

  int run(const std::function<void()>& setup) override {
    if (setup) setup();
    signals_.async_wait([this](boost::system::error_code ec, int) {
      if (!ec) io_.stop();
    });
    io_.run();
    return 0;
  }

 private:
  boost::asio::io_context io_{1};
  Bridge bridge_;
  boost::asio::signal_set signals_;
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
    announce << "panel: " << shell->bridge().panel_url() << std::endl;
    return shell;
  } catch (const boost::system::system_error& e) {
    std::cerr << "relaydeck: cannot serve the panel on 127.0.0.1:" << options.port << ": " << e.code().message()
              << "\n";
    return nullptr;
  }
}

bool display_available() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace shell
