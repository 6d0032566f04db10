// VARNEK RELAYDECK: receives one OBS stream on 127.0.0.1:1935 and relays it
// to up to eight RTMPS destinations, driven from the panel.
//
//   relaydeck [--headless] [--port N]
//
// The backend (runtime, dispatcher, supervisor) is the same whatever shows
// the panel; the shell runs on this thread until it is closed.
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>

#include "core/commands.hpp"
#include "core/process_hardening.hpp"
#include "core/runtime.hpp"
#include "core/supervisor.hpp"
#include "core/task_set.hpp"
#include "core/wiring.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace {

struct Options {
  bool headless = false;
  std::uint16_t port = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--port" && k + 1 < argc) {
      const std::string value = argv[++k];
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      const unsigned long n = std::stoul(value);
      if (n > 65535) return std::nullopt;
      o.port = static_cast<std::uint16_t>(n);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The panel must decode, or there is nothing to show.
bool assets_intact() {
  for (const auto& asset : shell::embedded_assets())
    if (!shell::decompress(asset)) return false;
  return shell::find_asset("/") != nullptr;
}

// Waits (bounded) until every background task has ended, so that child
// processes and connections are closed before the process exits.
void shut_down(core::Runtime& runtime, core::TaskSet& background) {
  std::promise<void> done;
  auto finished = done.get_future();
  auto wait = [](core::TaskSet& tasks, std::promise<void>& p) -> core::Task<void> {
    co_await tasks.shutdown();
    p.set_value();
  };
  boost::asio::co_spawn(runtime.executor(), wait(background, done), [](std::exception_ptr) {});
  finished.wait_for(std::chrono::seconds(5));
}

}  // namespace

int main(int argc, char** argv) {
  core::harden_process();
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: relaydeck [--headless] [--port N]\n";
    return 2;
  }
  if (!assets_intact()) {
    std::cerr << "relaydeck: the embedded panel is damaged\n";
    return 101;
  }
  // A publisher or an FFmpeg child that goes away must surface as a write
  // error on that pipe or socket, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  core::Runtime runtime;
  core::TaskSet background(runtime.executor());
  core::Dispatcher dispatcher(core::real_handlers(), runtime.executor());

  // The window shell (GTK + WebKitGTK) will be chosen here when it exists,
  // for runs without --headless where shell::display_available(). Until then
  // every run serves the panel through the browser bridge.
  (void)options->headless;
  auto shell = shell::make_headless(dispatcher, shell::HeadlessOptions{options->port}, std::cout);
  if (!shell) return 1;

  background.spawn(core::supervise(core::real_supervisor_calls(), background));
  const int status = shell->run();
  shut_down(runtime, background);
  runtime.stop();
  return status;
}
