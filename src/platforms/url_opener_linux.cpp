// The desktop's opener, xdg-open, found on PATH and started directly (no
// shell) with the address as its only argument, on /dev/null and with no other
// descriptor of ours. Its exit is awaited through the child handle's pidfd
// without blocking a thread; xdg-open returns once the desktop has taken the
// address, so the browser itself is never waited for. Its generic fallback may
// instead run a browser in the foreground and never return: past the limit the
// opener (that one process, by its pid while it is still unreaped) is killed
// and the address counts as not opened.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/child_process.hpp"
#include "core/deadline.hpp"
#include "platforms/url_opener.hpp"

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

}  // namespace

core::Task<core::Status> open_url(std::string url) {
  auto exe = find_on_path("xdg-open");
  if (!exe) co_return core::fail("BROWSER");
  core::ChildProcess::Options quiet;
  quiet.piped = false;  // all three standard streams on /dev/null
  const std::vector<std::string> args{std::move(url)};
  auto opener = core::ChildProcess::spawn(co_await asio::this_coro::executor, *exe, args, quiet);
  if (!opener) co_return core::fail("BROWSER");
  auto status = co_await core::within((*opener)->wait_exit(), kOpenerLimit, "BROWSER");
  if (!status) co_return status.take_error();  // the handle kills and reaps it
  if (*status < 0 || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    co_return core::fail("BROWSER");
  co_return core::Status{};
}

}  // namespace platforms
