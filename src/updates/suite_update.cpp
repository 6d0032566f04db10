#include "updates/suite_update.hpp"

#include <cctype>

#include <boost/asio/this_coro.hpp>

#include "relay_engine/child_process.hpp"
#include "relay_engine/ffmpeg_path.hpp"

extern char** environ;

namespace updates {

bool busy(const core::Json& snapshot) {
  return core::is_true(snapshot, "armed") || core::is_true(snapshot, "input");
}

std::filesystem::path interpreter_beside(const std::filesystem::path& executable) {
#if defined(_WIN32)
  return executable.parent_path() / "node.exe";
#else
  return executable.parent_path() / "node";
#endif
}

std::vector<std::string> interpreter_environment(char** env) {
  constexpr std::string_view kDropped = "NODE_OPTIONS=";
  auto dropped = [&](std::string_view entry) {
    if (entry.size() < kDropped.size()) return false;
#if defined(_WIN32)
    // Windows matches variable names without regard to case.
    for (std::size_t k = 0; k < kDropped.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(entry[k])) != kDropped[k]) return false;
    return true;
#else
    return entry.substr(0, kDropped.size()) == kDropped;
#endif
  };
  std::vector<std::string> kept;
  for (char** e = env; e && *e; ++e)
    if (!dropped(*e)) kept.emplace_back(*e);
  return kept;
}

core::Task<core::Answer> suite_update(const core::Context& context) {
  // Checked once: a broadcast started during the download is not prevented.
  if (busy(context.STATE.snapshot())) co_return core::fail("BUSY");
  auto executable = relay_engine::own_executable();
  if (!executable) co_return core::fail("PATH");

  // No shell, no search path, no console (on Windows), no standard streams:
  // the updater prints nothing and answers with its exit code alone.
  relay_engine::ChildProcess::Options options;
  options.piped = false;
  options.environment = interpreter_environment(environ);
  std::vector<std::string> arguments;
  arguments.emplace_back("-e");
  arguments.emplace_back(updater_script());
  auto ex = co_await boost::asio::this_coro::executor;
  auto child =
      relay_engine::ChildProcess::spawn(ex, interpreter_beside(*executable), arguments, options);
  if (!child) co_return core::fail("UPDATE");
  // As long as the download takes: the wait is asynchronous, so the poll, the
  // relay and other commands go on meanwhile.
  const int status = co_await (*child)->wait_exit();
  if (!core::exited_with_success(status)) co_return core::fail("UPDATE");
  co_return core::Json(nullptr);
}

}  // namespace updates
