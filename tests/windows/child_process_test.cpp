// The Windows child process: CreateProcessW with overlapped named pipes,
// arguments as the C runtime reads them back, exit codes, standard error
// piped or discarded, the job that kills children with the program (and
// leaves their own children alone), and the handle that kills on drop.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "app/process_hardening.hpp"
#include "relay_engine/child_process.hpp"
#include "relay_engine/ffmpeg_path.hpp"
#include "run_task.hpp"

using relay_engine::ChildProcess;
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

std::filesystem::path test_child() {
  return relay_engine::own_executable()->parent_path() / RELAYDECK_TEST_CHILD;
}

// Everything the child writes until it closes its end.
core::Task<std::string> read_all(ChildProcess::Pipe& pipe) {
  std::string out;
  auto [ec, n] = co_await asio::async_read(pipe, asio::dynamic_buffer(out),
                                           asio::as_tuple(asio::use_awaitable));
  EXPECT_TRUE(core::pipe_ended(ec)) << ec.message();
  co_return out;
}

bool process_ended(DWORD id) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// The process id the child writes as its first line.
DWORD reported_id(asio::io_context& ctx, ChildProcess& child) {
  std::string line;
  test_support::run(ctx, [&]() -> core::Task<void> {
    auto [ec, n] = co_await asio::async_read_until(child.out(), asio::dynamic_buffer(line), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(ec);
  }());
  return static_cast<DWORD>(std::stoul(line));
}

bool alive(DWORD id) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!h) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

TEST(WindowsChildProcess, MissingExecutableFailsToSpawn) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), "C:\\nonexistent\\ffmpeg.exe", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "SPAWN");
}

TEST(WindowsChildProcess, PipesCarryDataBothWaysAndTheExitIsSeen) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"echo"});
  ASSERT_TRUE(child) << child.error();
  auto& c = **child;
  // More than the pipe holds, so the writer must wait for the reader.
  std::string text;
  for (int k = 0; text.size() < 300000; ++k) text += "line " + std::to_string(k) + "\n";
  std::string out;
  int status = -1;
  auto write = [&]() -> core::Task<void> {
    auto [wec, wn] =
        co_await asio::async_write(c.in(), asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(wec) << wec.message();
    c.close_in();
  };
  auto read = [&]() -> core::Task<void> { out = co_await read_all(c.out()); };
  test_support::run(ctx, [&]() -> core::Task<void> {
    co_await (write() && read());
    status = co_await c.wait_exit();
  }());
  EXPECT_EQ(out.size(), text.size());
  EXPECT_EQ(out, text);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(core::exited_with_success(status));
}

TEST(WindowsChildProcess, ArgumentsArriveAsGiven) {
  const std::vector<std::string> args = {
      "plain",         "two words",       "",
      "quote\"inside", "trailing\\",      "back\\\\\"slash",
      "ñandú ✓",       "-filter_complex", "[0:v]scale=1080:-2,pad=1080:1920"};
  std::vector<std::string> argv{"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), argv);
  ASSERT_TRUE(child) << child.error();
  const std::string out = test_support::run(ctx, read_all((*child)->out()));
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  // The C runtime's own console code page may not carry every character.
  const auto ascii_part = expected.substr(0, expected.find("\xc3\xb1"));
  EXPECT_EQ(out.substr(0, ascii_part.size()), ascii_part);
  EXPECT_NE(out.find("[0:v]scale=1080:-2,pad=1080:1920\n"), std::string::npos);
}

TEST(WindowsChildProcess, ExitCodeIsReported) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"exit", "7"});
  ASSERT_TRUE(child);
  const int status = test_support::run(ctx, (*child)->wait_exit());
  EXPECT_EQ(status, 7);
  EXPECT_FALSE(core::exited_with_success(status));
}

TEST(WindowsChildProcess, StandardErrorPipedOrDiscarded) {
  asio::io_context ctx;
  {
    auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"stderr", "noise"});
    ASSERT_TRUE(child);
    EXPECT_EQ(test_support::run(ctx, read_all((*child)->err())), "noise");
    EXPECT_EQ(test_support::run(ctx, read_all((*child)->out())), "out");
  }
  {
    auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"stderr", "noise"},
                                     ChildProcess::Stderr::discarded);
    ASSERT_TRUE(child);
    EXPECT_FALSE((*child)->err().is_open());
    EXPECT_EQ(test_support::run(ctx, read_all((*child)->out())), "out");
    EXPECT_EQ(test_support::run(ctx, (*child)->wait_exit()), 0);
  }
}

TEST(WindowsChildProcess, WithoutPipesTheChildStillRuns) {
  asio::io_context ctx;
  ChildProcess::Options quiet;
  quiet.piped = false;
  quiet.environment = std::vector<std::string>{"RELAYDECK_ONLY=1", "SystemRoot=C:\\windows"};
  auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"exit", "0"}, quiet);
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE((*child)->in().is_open());
  EXPECT_FALSE((*child)->out().is_open());
  EXPECT_EQ(test_support::run(ctx, (*child)->wait_exit()), 0);
}

TEST(WindowsChildProcess, DroppedHandleEndsTheChild) {
  asio::io_context ctx;
  DWORD id = 0;
  {
    auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"sleep"});
    ASSERT_TRUE(child);
    id = static_cast<DWORD>((*child)->pid());
    EXPECT_TRUE(alive(id));
  }
  EXPECT_TRUE(process_ended(id));
}

// The job kills what we start when the program ends, however it ends (here:
// a child that starts its own child through ChildProcess and then leaves
// without running any destructor); what a child starts by itself stays
// outside the job (the updater's installer must outlive the program).
TEST(WindowsChildProcess, TheJobEndsChildrenWithTheProgram) {
  asio::io_context ctx;
  auto parent = ChildProcess::spawn(ctx.get_executor(), test_child(), {"orphan"});
  ASSERT_TRUE(parent);
  const DWORD orphan = reported_id(ctx, **parent);
  EXPECT_EQ(test_support::run(ctx, (*parent)->wait_exit()), 0);
  EXPECT_TRUE(process_ended(orphan));
}

TEST(WindowsChildProcess, WhatAChildStartsItselfOutlivesIt) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"grandchild"});
  ASSERT_TRUE(child);
  const DWORD grandchild = reported_id(ctx, **child);
  (*child).reset();
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild);
  ASSERT_NE(h, nullptr) << "the grandchild ended with its parent";
  EXPECT_EQ(WaitForSingleObject(h, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(h, 0);
  WaitForSingleObject(h, 5000);
  CloseHandle(h);
}

// No error dialog and no error report for a crash, no DLL from the working
// directory.
TEST(WindowsProcessProtections, AreTakenAtStart) {
  app::harden_process();
  const UINT mode = GetErrorMode();
  EXPECT_TRUE(mode & SEM_NOGPFAULTERRORBOX);
  EXPECT_TRUE(mode & SEM_FAILCRITICALERRORS);
  // Our filter ends a crashed process before Windows Error Reporting starts.
  const auto ours = SetUnhandledExceptionFilter(nullptr);
  EXPECT_NE(ours, nullptr);
  SetUnhandledExceptionFilter(ours);
}

// A crash ends the program at once with the exception's code.
TEST(WindowsProcessProtections, ACrashEndsAtOnceWithItsCode) {
  asio::io_context ctx;
  auto child = ChildProcess::spawn(ctx.get_executor(), test_child(), {"crash"});
  ASSERT_TRUE(child);
  std::string err;
  test_support::run(ctx, [&]() -> core::Task<void> { err = co_await read_all((*child)->err()); }());
  EXPECT_EQ(static_cast<DWORD>(test_support::run(ctx, (*child)->wait_exit())),
            static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(err, "");
}

TEST(WindowsChildProcess, ProgramsBesideTheExecutable) {
  auto exe = relay_engine::own_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->extension(), ".exe");
  EXPECT_EQ(*relay_engine::ffmpeg_path(), exe->parent_path() / "ffmpeg.exe");
}

}  // namespace
