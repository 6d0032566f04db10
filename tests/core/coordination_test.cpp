/*
 * Exercises the pieces through which coroutines and threads coordinate: a versioned value that can
 * be awaited, a permit with one holder, a set that owns background tasks, and a locked session
 * with a broken flag. Coroutines run on a runtime's executor while the test thread blocks on a
 * future, mostly through `run`; a wait of 100 ms that times out shows that a task is still held
 * up. Several tests cancel a waiter first and then check that the shared object still works.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// The timer uses the executor of the awaiting coroutine. Cancelling that coroutine aborts the
// wait, which then throws from here; this is how a lost race or a task set ends a long sleep
// early.
core::Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Counts its own end, however it ends (a coroutine lambda with captures would
// dangle once the temporary closure is gone, hence a plain function).
core::Task<void> sleep_and_count(std::atomic<int>& finished) {
  // The destructor also runs when the cancelled sleep throws, where a statement after the co_await
  // would be skipped. The counter is held by reference and must outlive the task.
  struct Count {
    std::atomic<int>& n;
    ~Count() { ++n; }
  } count{finished};
  co_await sleep_for(std::chrono::hours(1));
}

// Blocks the caller until the task ends and rethrows its exception from get(). Call it from the
// test thread only: blocking inside the runtime could hold up the very thread the task needs.
template <class T>
T run(core::Runtime& rt, core::Task<T> task) {
  auto f = asio::co_spawn(rt.executor(), std::move(task), asio::use_future);
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

// The version is read before the writer starts, so a replace that comes before the wait begins is
// not lost: `changed` then sees a newer version and returns.
TEST(Watch, ChangedWakesOnReplaceFromAnotherThread) {
  core::Runtime rt(2);
  core::Watch<core::Modes> plan;
  const auto [initial, version] = plan.read();
  EXPECT_EQ(initial, core::Modes{});
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    plan.replace(core::Modes{3});
  });
  auto [value, v2] = run(rt, plan.changed(version));
  writer.join();
  EXPECT_EQ(value[0], 3);
  EXPECT_EQ(v2, version + 1);
}

// The version starts at 0 and one replace makes it 1, so asking for anything newer than 0 has
// nothing to wait for.
TEST(Watch, ChangedReturnsAtOnceWhenAlreadyNewer) {
  core::Runtime rt(1);
  core::Watch<int> w(0);
  w.replace(1);
  auto [value, version] = run(rt, w.changed(0));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(version, 1u);
}

// The predicate looks at the third mode: {1, 1, 0} keeps the task waiting, {1, 1, 5} ends it. This
// holds even if the task starts only after the first replace.
TEST(Watch, WaitUntilSkipsValuesThatDoNotMatch) {
  core::Runtime rt(2);
  core::Watch<core::Modes> plan;
  auto f = asio::co_spawn(rt.executor(), plan.wait_until([](const core::Modes& m) { return m[2] != 0; }),
                          asio::use_future);
  plan.replace(core::Modes{1, 1, 0});
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);
  plan.replace(core::Modes{1, 1, 5});
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get()[2], 5);
}

TEST(Watch, AWaiterLosingARaceIsCancelledCleanly) {
  core::Runtime rt(2);
  core::Watch<int> w(0);
  // A named closure, which outlives the coroutine; the `||` operator cancels the loser, and index
  // 1 means that the sleep won.
  auto race = [&]() -> core::Task<bool> {
    auto r = co_await (w.changed(0) || sleep_for(20ms));
    co_return r.index() == 1;
  };
  EXPECT_TRUE(run(rt, race()));
  w.replace(1);  // must not touch the cancelled waiter
  auto [value, version] = run(rt, w.changed(0));
  EXPECT_EQ(value, 1);
}

TEST(OnePermit, TryTakeFailsWhileHeldAndSucceedsAfterRelease) {
  core::OnePermit change;
  auto first = change.try_take();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(change.try_take().has_value());
  // Destroying the permit object is what releases it.
  first.reset();
  EXPECT_TRUE(change.try_take().has_value());
}

TEST(OnePermit, TakeWaitsForTheHolderAndGetsThePermitNext) {
  core::Runtime rt(2);
  core::OnePermit change;
  auto held = change.try_take();
  // The lambda is passed to co_spawn uncalled, so Asio keeps the closure alive as long as the
  // coroutine; calling a temporary here would leave its captures dangling.
  auto f = asio::co_spawn(
      rt.executor(), [&]() -> core::Task<bool> { auto p = co_await change.take(); co_return bool(p); },
      asio::use_future);
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);
  held.reset();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_FALSE(change.taken()) << "the waiter's permit was released when it went out of scope";
}

// The waiter gives up after 30 ms, before the holder lets go. If the release still handed the
// permit to it, `taken` would stay true and nobody could take it again.
TEST(OnePermit, ACancelledWaiterDoesNotSwallowThePermit) {
  core::Runtime rt(2);
  core::OnePermit change;
  auto held = change.try_take();
  auto give_up = [&]() -> core::Task<void> { co_await (change.take() || sleep_for(30ms)); };
  run(rt, give_up());
  held.reset();
  EXPECT_FALSE(change.taken());
  EXPECT_TRUE(change.try_take().has_value());
}

// The tasks sleep for an hour, so finishing within the limit of `run` shows that they were
// cancelled, and a count of 8 that shutdown waited for them.
TEST(TaskSet, ShutdownCancelsAndWaitsForEveryTask) {
  core::Runtime rt(2);
  std::atomic<int> finished{0};
  auto scenario = [&]() -> core::Task<void> {
    core::TaskSet set(co_await asio::this_coro::executor);
    for (int k = 0; k < 8; ++k) {
      set.spawn(sleep_and_count(finished));
    }
    EXPECT_EQ(set.size(), 8u);
    co_await set.shutdown();
    EXPECT_EQ(set.size(), 0u);
  };
  run(rt, scenario());
  EXPECT_EQ(finished, 8);
}

TEST(TaskSet, DestructionCancelsTasks) {
  core::Runtime rt(2);
  std::atomic<int> finished{0};
  {
    core::TaskSet set(rt.executor());
    set.spawn(sleep_and_count(finished));
  }
  // Allows for a task that ends after the destructor has returned: polls for up to 500 times 10
  // ms, 5 seconds.
  for (int k = 0; k < 500 && finished == 0; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished, 1);
}

TEST(TaskSet, DoneSignalFiresWhenTheTaskEnds) {
  core::Runtime rt(2);
  auto scenario = [&]() -> core::Task<bool> {
    core::TaskSet set(co_await asio::this_coro::executor);
    auto done = set.spawn(sleep_for(10ms));
    co_await done->wait();
    co_return done->fired();
  };
  EXPECT_TRUE(run(rt, scenario()));
}

// Takes the text by value because the coroutine suspends before using it; a reference to the
// caller's temporary could dangle.
core::Task<void> throw_text(std::string text) {
  co_await sleep_for(1ms);
  throw std::runtime_error(text);
}

core::Task<void> throw_code(boost::system::error_code ec) {
  co_await sleep_for(1ms);
  throw boost::system::system_error(ec);
}

// An ordinary exception is logged in fixed words because its text may contain a key; a
// system_error adds only the message of its error code.
TEST(TaskSet, ATaskEndedByAnExceptionLeavesOneLineWithoutItsMessage) {
  core::Runtime rt(2);
  core::TaskSet set(rt.executor());
  ::testing::internal::CaptureStderr();
  // Waiting for the first task before spawning the second fixes the order of the two lines. The
  // signal must fire only after the line is written, or the capture could miss it.
  run(rt, set.spawn(throw_text("stream key 0123456789abcdef"))->wait());
  run(rt, set.spawn(throw_code(asio::error::connection_reset))->wait());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string expected =
      "relaydeck: a background task failed: unexpected exception\n"
      "relaydeck: a background task failed: " +
      boost::system::error_code(asio::error::connection_reset).message() + "\n";
  EXPECT_TRUE(err == expected) << "stderr differs (not printed: it could quote the key)";
}

// Cancellation also ends a task by an exception, but one the set caused itself must not be logged
// as a failure.
TEST(TaskSet, TasksItCancelledLeaveNoTrace) {
  core::Runtime rt(2);
  std::atomic<int> finished{0};
  ::testing::internal::CaptureStderr();
  {
    core::TaskSet set(rt.executor());
    for (int k = 0; k < 4; ++k) set.spawn(sleep_and_count(finished));
    run(rt, set.shutdown());
  }
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The inner scope gives up the first lock before the second is taken. Marking the session broken
// keeps its data: generation is still 7.
TEST(Session, BrokenFlagIsSticky) {
  core::SessionCell cell;
  {
    auto s = cell.lock();
    EXPECT_FALSE(s.broken());
    s->generation = 7;
    s.mark_broken();
  }
  auto s = cell.lock();
  EXPECT_TRUE(s.broken());
  EXPECT_EQ(s->generation, 7u);
}

TEST(Context, PlanStartsWithAllDestinationsOff) {
  core::Context context;
  EXPECT_EQ(context.PLAN.get(), core::Modes{});
}

}  // namespace
