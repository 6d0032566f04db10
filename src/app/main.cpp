// VARNEK RELAYDECK: receives one OBS stream on 127.0.0.1:1935 and relays it
// to up to eight RTMPS destinations, driven from the panel.
//
//   relaydeck [--headless] [--port N]
//
// The backend (runtime, dispatcher, supervisor) is the same whatever shows
// the panel; the shell runs on this thread until it is closed. With a display
// (X11 or Wayland) and without --headless the panel is the native window;
// otherwise the loopback browser bridge serves it (--port fixes its port).
//
// On Windows the panel opens in the user's browser (the window waits for its
// web view); --headless only prints its address.
//
// Environment: RELAYDECK_DEV_URL loads the window's page from a development
// server (not in release builds); RELAYDECK_LOG=debug traces the window's
// commands on stderr.
#include <pthread.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/context.hpp"
#include "app/process_hardening.hpp"
#include "app/supervisor.hpp"
#include "app/wiring.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"
#include "platforms/accounts.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"
#include "vault/vault.hpp"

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

// Checks what the application's context rests on (today: decoding every
// embedded asset) on its own thread, whose 8 MiB stack is deeper than some platforms' default.
// nullopt when that thread cannot be started.
std::optional<bool> build_context_on_big_stack() {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  struct Job {
    bool intact = false;
  } job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kStack) == 0 &&
                       pthread_create(
                           &thread, &attr,
                           [](void* p) -> void* {
                             static_cast<Job*>(p)->intact = assets_intact();
                             return nullptr;
                           },
                           &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::nullopt;
  pthread_join(thread, nullptr);
  return job.intact;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Ends every task, bounded by `limit`: the background set first, then the
// commands in flight (with the dispatcher), then whatever those cancellations
// left finishing (nested task sets end asynchronously). True when the runtime
// went quiet, so no task can be torn down half-way by the runtime's end.
bool shut_down(core::Runtime& runtime, core::TaskSet& background, std::optional<core::Dispatcher>& dispatcher,
               std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The future owns the wait; one that outlives it finishes by itself.
  auto finished = boost::asio::co_spawn(runtime.executor(), background.shutdown(), boost::asio::use_future);
  finished.wait_until(until);
  dispatcher.reset();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return runtime.drain(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace

int main(int argc, char** argv) {
  app::harden_process();
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: relaydeck [--headless] [--port N]\n";
    return 2;
  }
  const auto built = build_context_on_big_stack();
  if (!built) {
    std::cerr << "relaydeck: cannot start the set-up thread\n";
    return 1;
  }
  if (!*built) {
    std::cerr << "relaydeck: the embedded panel is damaged\n";
    return 101;
  }
  // A publisher or an FFmpeg child that goes away must surface as a write
  // error on that pipe or socket, not end the process.
#if defined(_WIN32)
  // The panel line is the same bytes as on Linux (no CR before the LF), for
  // whatever reads it from a pipe.
  _setmode(_fileno(stdout), _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);
#endif

  app::Context context;
  core::Runtime& runtime = context.runtime;
  const vault::CurrentVault current_vault(context.vault);
  std::optional<core::Dispatcher> dispatcher;
  dispatcher.emplace(app::real_handlers(context, context.background), runtime.executor(), context);

  const bool window = !options->headless && shell::display_available();
  std::unique_ptr<shell::Shell> shell;
  if (window) {
    shell::WindowOptions w;
    w.dev_url = env_text("RELAYDECK_DEV_URL");
    w.trace_ipc = env_text("RELAYDECK_LOG") == "debug";
    w.open_external = [&context](std::string url) {
      platforms::open_in_background(context.background, context.STATE, std::move(url));
    };
    shell = shell::make_window(*dispatcher, std::move(w));
  } else {
    shell::HeadlessOptions bridge{options->port, {}};
#if defined(_WIN32)
    // The Windows window waits for its web view: the panel opens in the
    // user's browser, with the run's token in the address.
    if (!options->headless)
      bridge.show = [&context](std::string url) {
        platforms::open_in_background(context.background, context.STATE, std::move(url));
      };
#endif
    shell = shell::make_headless(*dispatcher, std::move(bridge), std::cout);
  }
  if (!shell) return 1;

  // The set-up hook: the supervisor starts in the background, never awaited.
  const int status = shell->run([&context] {
    context.background.spawn(app::supervise(context, app::real_supervisor_calls(context)));
  });
  // The shell no longer serves: no command arrives any more. It stays until
  // the commands in flight have ended, since their answers still go to it
  // (the bridge's waits live on its own io_context).
  // A closed window must take the whole process with it promptly (the user
  // may start it again at once); the bridge has no such hurry.
  const bool quiet = shut_down(runtime, context.background, dispatcher,
                               window ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(5000));
  shell.reset();
  if (!quiet) {
    // A task still running would be destroyed mid-flight with the runtime;
    // leave without tearing anything down (its children see their pipes close).
    std::cout.flush();
    std::_Exit(status);
  }
  runtime.stop();
  return status;
}
