// The desktop's opener, xdg-open, found on PATH and started directly (no
// shell) with the address as its only argument. Its exit is awaited through a
// pidfd without blocking a thread; xdg-open returns once the desktop has taken
// the address, so the browser itself is never waited for.
//
// The small child handle here duplicates the relay engine's (which depends on
// this module, so it cannot be shared from there).
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platforms/url_opener.hpp"

extern char** environ;

namespace platforms {

namespace {

namespace asio = boost::asio;

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view dirs = path;
  while (true) {
    const auto colon = dirs.find(':');
    const auto dir = dirs.substr(0, colon);
    if (!dir.empty()) {  // an empty entry would mean the working directory: never searched
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ec))
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Owns the started opener: killed and reaped if the wait is abandoned.
class Opener {
 public:
  Opener(pid_t pid, asio::posix::stream_descriptor watch) : pid_(pid), watch_(std::move(watch)) {}
  ~Opener() {
    boost::system::error_code ignored;
    watch_.close(ignored);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // The exit status, or nothing when the wait failed.
  core::Task<std::optional<int>> exited() {
    auto [ec] = co_await watch_.async_wait(asio::posix::stream_descriptor::wait_read,
                                           asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r != pid_) co_return std::nullopt;
    reaped_ = true;
    co_return status;
  }

 private:
  pid_t pid_;
  asio::posix::stream_descriptor watch_;
  bool reaped_ = false;
};

std::optional<pid_t> start(const std::filesystem::path& exe, const std::string& url) {
  std::vector<std::string> args{exe.string(), url};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener and whatever it starts talk to nobody through our streams.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

}  // namespace

core::Task<core::Status> open_url(std::string url) {
  auto exe = find_on_path("xdg-open");
  if (!exe) co_return core::fail("BROWSER");
  auto pid = start(*exe, url);
  if (!pid) co_return core::fail("BROWSER");
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  if (pidfd < 0) {
    ::kill(*pid, SIGKILL);
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    co_return core::fail("BROWSER");
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  Opener opener(*pid, asio::posix::stream_descriptor(co_await asio::this_coro::executor, pidfd));
  auto status = co_await opener.exited();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) co_return core::fail("BROWSER");
  co_return core::Status{};
}

}  // namespace platforms
