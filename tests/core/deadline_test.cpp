// core::within: an operation or a task raced against a time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/deadline.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Channel = asio::experimental::channel<void(boost::system::error_code, int)>;

// Runs one coroutine to its end on a private loop; its exception reaches the caller.
template <class T>
T run(asio::io_context& io, core::Task<T> task) {
  // An optional, so T needs no default constructor.
  std::optional<T> out;
  // Captures nothing and takes the task and the result slot as parameters, so the coroutine does
  // not depend on the closure's lifetime.
  auto body = [](core::Task<T> t, std::optional<T>& o) -> core::Task<void> {
    o.emplace(co_await std::move(t));
  };
  // An exception thrown by a completion handler leaves through io.run(), which is how it reaches
  // the caller.
  asio::co_spawn(io, body(std::move(task), out), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  // After running out of work the context counts as stopped, and without restart a second `run` on
  // it would return at once with an empty result.
  io.restart();
  return std::move(*out);
}

// Waits an hour unless cancelled; counts how it ended.
struct Ends {
  int finished = 0;
  bool cancelled = false;
};
// The destructor counts the end of the coroutine whichever way it leaves. SLOW should not surface
// in a race that expired: there the result carries the deadline's own code.
core::Task<core::Status> slow(Ends& ends) {
  struct Count {
    Ends& e;
    ~Count() { ++e.finished; }
  } count{ends};
  asio::steady_timer t(co_await asio::this_coro::executor, 1h);
  // as_tuple delivers the cancellation as an error code instead of an exception, so it can be
  // recorded.
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  ends.cancelled = ec == asio::error::operation_aborted;
  co_return core::fail("SLOW");
}

core::Task<int> answer(int n) {
  co_return n;
}
core::Task<core::Status> refused() {
  co_return core::fail("REFUSED");
}
core::Task<void> nothing() {
  co_return;
}
core::Task<int> throws() {
  throw std::runtime_error("boom");
  // Unreachable, but a co_return is what makes this function a coroutine; without it the exception
  // would leave the call itself, before any race began.
  co_return 0;
}

TEST(Deadline, OperationThatCompletesFirstGivesItsCompletion) {
  asio::io_context io;
  // Room for one value lets try_send succeed with no receiver, so the receive can complete at
  // once. The result has two levels: the outer one says it was in time, the inner tuple holds the
  // error code and the value.
  Channel ch(io, 1);
  ASSERT_TRUE(ch.try_send(boost::system::error_code{}, 42));
  auto got = run(io, core::within(ch.async_receive(asio::deferred), 10s, "TIMEOUT"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(std::get<0>(*got));
  EXPECT_EQ(std::get<1>(*got), 42);
}

TEST(Deadline, ExpiryGivesTheNamedCodeAndCancelsTheOperation) {
  for (const char* code : {"TIMEOUT", "HANDSHAKE", "OBS"}) {
    asio::io_context io;
    // With no buffer, try_send succeeds only if a receive is waiting, so its failure below proves
    // that the expired receive is gone.
    Channel ch(io, 0);
    auto got = run(io, core::within(ch.async_receive(asio::deferred), 5ms, code));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), code);
    EXPECT_FALSE(ch.try_send(boost::system::error_code{}, 1));  // nobody receives any more
  }
}

// Reading from a socket that was never opened fails with bad_descriptor. That is a completion in
// time, so the outer result is a success and the error sits in the pair.
TEST(Deadline, ErrorOfTheOperationPassesThrough) {
  asio::io_context io;
  asio::ip::tcp::socket never_opened(io);
  char byte = 0;
  auto got = run(io, core::within<std::pair<boost::system::error_code, std::size_t>>(
                         never_opened.async_read_some(asio::buffer(&byte, 1), asio::deferred), 10s,
                         "TIMEOUT"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->first, asio::error::bad_descriptor);
  EXPECT_EQ(got->second, 0u);
}

TEST(Deadline, TaskResultsPassThrough) {
  asio::io_context io;
  auto value = run(io, core::within(answer(7), 10s, "TIMEOUT"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);

  auto failed = run(io, core::within(refused(), 10s, "TIMEOUT"));
  ASSERT_TRUE(failed);  // in time, with the task's own failure inside
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error(), "REFUSED");

  // A task without a result gives a plain Status, with no inner level to check.
  core::Status done = run(io, core::within(nothing(), 10s, "TIMEOUT"));
  EXPECT_TRUE(done);
}

// `finished` is already 1 when the race returns, so a task may refer to its caller's locals
// without outliving them, even on expiry.
TEST(Deadline, ExpiredTaskHasEndedWhenTheRaceReturns) {
  asio::io_context io;
  Ends ends;
  auto got = run(io, core::within(slow(ends), 5ms, "OBS"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "OBS");
  EXPECT_EQ(ends.finished, 1);
  EXPECT_TRUE(ends.cancelled);
}

// An exception is neither turned into a code nor lost in the race.
TEST(Deadline, TaskExceptionIsRethrown) {
  asio::io_context io;
  EXPECT_THROW(run(io, core::within(throws(), 10s, "TIMEOUT")), std::runtime_error);
}

// One timer across several steps: one deadline for all of them.
TEST(Deadline, SharedTimerIsOneDeadlineForSeveralSteps) {
  asio::io_context io;
  asio::steady_timer deadline(io);
  deadline.expires_after(10s);
  // Kept to show that a step which finishes in time does not move the deadline for the next one.
  const auto expiry = deadline.expiry();
  auto first = run(io, core::within(answer(1), deadline, "TIMEOUT"));
  ASSERT_TRUE(first);
  EXPECT_EQ(deadline.expiry(), expiry);  // a race the timer lost leaves its expiry set
  auto second = run(io, core::within(answer(2), deadline, "TIMEOUT"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);

  // Setting the expiry again starts a new, short deadline, which the hour-long task is bound to
  // miss.
  deadline.expires_after(5ms);
  Ends ends;
  auto late = run(io, core::within(slow(ends), deadline, "TIMEOUT"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "TIMEOUT");
  EXPECT_EQ(ends.finished, 1);
  // Nothing is sent on this channel, so only the expired timer can end the receive.
  Channel ch(io, 0);
  auto after = run(io, core::within(ch.async_receive(asio::deferred), deadline, "TIMEOUT"));
  ASSERT_FALSE(after);  // the deadline has passed: every further step fails at once
  EXPECT_EQ(after.error(), "TIMEOUT");
}

}  // namespace
