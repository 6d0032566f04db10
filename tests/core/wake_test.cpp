// Waking a waiter whose event loop ends while the wake is still under way:
// the waker must not touch the waiter's channel afterwards (the channel
// belongs to that loop; touching it writes into freed memory, which the
// sanitizer build reports and a plain build may turn into heap corruption).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/permit.hpp"
#include "core/signal.hpp"
#include "core/watch.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A step the test runs once, inside the first hand-over to the waiter's loop
// after it was set: on the waking thread, before the waking call returns.
class HandOver {
 public:
  void set(std::function<void()> step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
  }
  void run_step() {
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      step.swap(step_);
    }
    if (step) step();
  }

 private:
  std::mutex mutex_;
  std::function<void()> step_;
};

// An executor on an io_context whose hand-overs give the test its step.
class SteppedExecutor {
 public:
  SteppedExecutor(asio::io_context& context, HandOver& hand_over)
      : context_(&context), hand_over_(&hand_over) {}
  asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  SteppedExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  template <class F>
  void execute(F f) const {
    asio::post(*context_, std::move(f));
    hand_over_->run_step();
  }
  friend bool operator==(const SteppedExecutor& a, const SteppedExecutor& b) noexcept {
    return a.context_ == b.context_ && a.hand_over_ == b.hand_over_;
  }

 private:
  asio::io_context* context_;
  HandOver* hand_over_;
};

struct WakeCase {
  const char* name;
  std::function<asio::awaitable<void>()> wait;
  std::function<void()> wake;
};

TEST(Wake, AWaiterWhoseLoopEndsDuringTheWakeIsNotTouchedAfterwards) {
  core::Watch<int> watch(0);
  core::Signal signal;
  core::OnePermit permit;
  auto held = permit.try_take();
  const WakeCase cases[] = {
      {"Watch::changed", [&]() -> asio::awaitable<void> { (void)co_await watch.changed(0); },
       [&] { watch.replace(1); }},
      {"Watch::wait_until",
       [&]() -> asio::awaitable<void> {
         (void)co_await watch.wait_until([](int v) { return v == 2; });
       },
       [&] { watch.replace(2); }},
      {"Signal::wait", [&]() -> asio::awaitable<void> { co_await signal.wait(); },
       [&] { signal.fire(); }},
      {"OnePermit::take", [&]() -> asio::awaitable<void> { (void)co_await permit.take(); },
       [&] { held.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = std::make_unique<asio::io_context>();
    HandOver hand_over;
    bool woke = false;
    asio::co_spawn(
        SteppedExecutor(*loop, hand_over),
        [&]() -> asio::awaitable<void> {
          co_await c.wait();
          woke = true;
        },
        asio::detached);
    loop->poll();  // the waiter is parked
    loop->restart();
    std::thread runner;
    std::promise<void> ended;
    auto loop_ended = ended.get_future();
    // Once woken, the loop runs the waiter to its end on its own thread and is
    // destroyed, as a session's thread is, unless the waker keeps it from
    // ending (then the bound passes and it ends once the wake returned).
    hand_over.set([&] {
      runner = std::thread([&] {
        loop->run();
        ended.set_value();
      });
      if (loop_ended.wait_for(100ms) == std::future_status::ready) {
        runner.join();
        loop.reset();
      }
    });
    c.wake();
    if (runner.joinable()) runner.join();
    loop.reset();
    EXPECT_TRUE(woke);
  }
}

}  // namespace
