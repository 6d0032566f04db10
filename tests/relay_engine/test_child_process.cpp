/*
 * Spawns real system programs and checks their pipes, exit status, inherited descriptors and
 * clean-up, then checks where FFmpeg is looked up. The child tests use an io_context of their own;
 * those that read output drive the pipes from a coroutine run to completion and compare what was
 * collected afterwards. The clean-up tests keep only the pid, let the owner of the child go away,
 * and then look for the pid in /proc.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "child_process.hpp"
#include "relay_engine/child_process.hpp"
#include "relay_engine/ffmpeg_path.hpp"
#include "run_task.hpp"

using namespace relay_engine;
namespace asio = boost::asio;

namespace {

// A zombie keeps its /proc entry, so false means that the process was reaped, not merely that it
// ended.
bool process_exists(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(ChildProcess, MissingExecutableFailsToSpawn) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), "/nonexistent/ffmpeg", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "SPAWN");
  EXPECT_TRUE(test_support::children().empty());
}

TEST(ChildProcess, PipesCarryDataAndExitIsObserved) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), "/bin/cat", {});
  ASSERT_TRUE(child);
  auto& c = **child;
  std::string out;
  int status = -1;
  test_support::run(ctx, [&]() -> core::Task<void> {
    const std::string text = "hello through the pipe\n";
    auto [wec, wn] = co_await asio::async_write(c.in(), asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(wec);
    // cat ends only when its input reaches end of file; without this close the read below would
    // never finish.
    c.close_in();
    auto [rec, rn] = co_await asio::async_read(c.out(), asio::dynamic_buffer(out), asio::as_tuple(asio::use_awaitable));
    // A read into a growing buffer has no size to reach, so it ends with an error, and end of file
    // is the good one.
    EXPECT_EQ(rec, asio::error::eof);
    status = co_await c.wait_exit();
  }());
  EXPECT_EQ(out, "hello through the pipe\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(test_support::children().empty());
}

TEST(ChildProcess, OnlyStandardStreamsReachTheChild) {
  // A descriptor opened without close-on-exec must not leak either.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), "/bin/ls", {"/proc/self/fd"});
  ::close(leaky);
  ASSERT_TRUE(child);
  std::string out;
  test_support::run(ctx, [&]() -> core::Task<void> {
    co_await asio::async_read((*child)->out(), asio::dynamic_buffer(out), asio::as_tuple(asio::use_awaitable));
  }());
  // 0, 1, 2 and the directory ls itself opened to list them.
  EXPECT_EQ(out, "0\n1\n2\n3\n");
}

TEST(ChildProcess, DiscardedStderrIsNotPiped) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), "/bin/sh", {"-c", "echo noise >&2; echo out"},
                                   ChildProcess::Stderr::discarded);
  ASSERT_TRUE(child);
  EXPECT_FALSE((*child)->err().is_open());
  std::string out;
  test_support::run(ctx, [&]() -> core::Task<void> {
    co_await asio::async_read((*child)->out(), asio::dynamic_buffer(out), asio::as_tuple(asio::use_awaitable));
  }());
  EXPECT_EQ(out, "out\n");
}

TEST(ChildProcess, DestructorKillsAndReapsAtOnce) {
  asio::io_context ctx;
  long pid = 0;
  {
    // sleep would run for a minute, so if the pid is gone after this scope, the handle's
    // destructor ended it.
    auto child = ChildProcess::spawn(ctx.get_executor(), "/bin/sleep", {"60"});
    ASSERT_TRUE(child);
    pid = (*child)->pid();
    EXPECT_TRUE(process_exists(pid));
  }
  EXPECT_FALSE(process_exists(pid));  // killed and reaped: no zombie entry either
  EXPECT_TRUE(test_support::children().empty());
}

TEST(ChildProcess, CancelledOwnerEndsChildWithinOneSecond) {
  asio::io_context ctx;
  asio::cancellation_signal cancel;
  long pid = 0;
  bool finished = false;
  const std::vector<std::string> args = {"60"};
  asio::co_spawn(
      ctx,
      [&]() -> core::Task<void> {
        auto child = ChildProcess::spawn(co_await asio::this_coro::executor, "/bin/sleep", args);
        if (!child) co_return;
        pid = (*child)->pid();
        co_await (*child)->wait_exit();
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { finished = true; }));
  // Fires while the coroutine waits for the exit. The child handle lives in the coroutine's frame,
  // so ending the coroutine destroys it.
  asio::steady_timer timer(ctx, std::chrono::milliseconds(100));
  timer.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::all); });
  const auto start = std::chrono::steady_clock::now();
  ctx.run();
  EXPECT_TRUE(finished);
  // The 100 ms before the cancel are included, which leaves about 900 ms for ending the child.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // If the spawn failed, pid would still be 0 and the /proc check below would pass without proving
  // anything.
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_exists(pid));
}

TEST(FfmpegPath, BesideTheRunningExecutable) {
  auto exe = own_executable();
  ASSERT_TRUE(exe);
  // Ties this test to the name of its own binary: renaming the test target breaks it.
  EXPECT_EQ(exe->filename(), "test_child_process");
  auto ffmpeg = ffmpeg_path();
  ASSERT_TRUE(ffmpeg);
  EXPECT_EQ(*ffmpeg, exe->parent_path() / "ffmpeg");
}

TEST(FfmpegPath, BuildPlacesFfmpegBesideTheApplication) {
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(RELAYDECK_BINARY_DIR) / "ffmpeg"));
}

}  // namespace
