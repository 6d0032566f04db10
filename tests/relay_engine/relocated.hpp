// Runs this test program again from a temporary folder, so that the FFmpeg
// lookup beside the executable finds a fake (or nothing). The copy runs only
// the tests whose names start with `tests`, which skip themselves unless RELAYDECK_RELOCATED=1.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "relay_engine/child_process.hpp"
#include "relay_engine/ffmpeg_path.hpp"
#include "run_task.hpp"
#include "temp_dir.hpp"

namespace relay_test {

inline bool relocated() {
  const char* v = std::getenv("RELAYDECK_RELOCATED");
  return v && std::string(v) == "1";
}

struct RelocatedRun {
  int status = -1;
  std::string output;
  bool passed() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// `fake_ffmpeg`: shell script text for the fake FFmpeg, or nothing for none.
inline RelocatedRun run_relocated(const std::string& tests, std::optional<std::string> fake_ffmpeg) {
  const test_support::TempDir dir("relocated");
  auto self = relay_engine::own_executable();
  const auto copy = dir.path() / self->filename();
  std::filesystem::copy_file(*self, copy);
  if (fake_ffmpeg) {
    const auto fake = dir / "ffmpeg";
    std::ofstream(fake) << *fake_ffmpeg;
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  }
  ::setenv("RELAYDECK_RELOCATED", "1", 1);
  RelocatedRun run;
  boost::asio::io_context ctx;
  auto child = relay_engine::ChildProcess::spawn(ctx.get_executor(), copy,
                                                 {"--gtest_filter=" + tests + "*"},
                                                 relay_engine::ChildProcess::Stderr::discarded);
  ::unsetenv("RELAYDECK_RELOCATED");
  if (!child) return run;
  test_support::run(ctx, [&]() -> core::Task<void> {
    co_await boost::asio::async_read((*child)->out(), boost::asio::dynamic_buffer(run.output),
                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    run.status = co_await (*child)->wait_exit();
  }());
  return run;
}

// Runs one relocated test (see run_relocated) and succeeds when exactly that
// test ran and passed; the failure message carries the child's output.
inline ::testing::AssertionResult relocated_test_passes(const std::string& test,
                                                         std::optional<std::string> fake_ffmpeg) {
  auto run = run_relocated(test, std::move(fake_ffmpeg));
  if (run.passed() && run.output.find("[  PASSED  ] 1 test") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << run.output;
}

}  // namespace relay_test
