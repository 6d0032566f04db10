#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "relay_engine/header_cache.hpp"
#include "relay_engine/level_cell.hpp"
#include "relay_engine/queues.hpp"
#include "run_task.hpp"

using namespace relay_engine;

namespace {

Frame make(std::uint8_t kind, std::vector<std::uint8_t> bytes, std::uint32_t ts = 0) {
  return Frame{rtmp::make_bytes(std::move(bytes)), ts, kind};
}

// Built outside co_await expressions: g++ 12 rejects braced lists inside them.
Frame audio(std::uint32_t ts = 0) { return make(8, {0xAF, 1}, ts); }

TEST(HeaderCache, SlotsByKindReplacedAndCopied) {
  HeaderCache cache;
  auto empty = cache.copy();
  EXPECT_FALSE(empty[0] || empty[1]);
  cache.replace(make(9, {0x17, 0}, 5));
  auto only_video = cache.copy();
  EXPECT_FALSE(only_video[0]);
  ASSERT_TRUE(only_video[1]);
  EXPECT_EQ(only_video[1]->timestamp, 5u);
  cache.replace(make(8, {0xAF, 0}, 6));
  cache.replace(make(9, {0x17, 0}, 7));
  cache.replace(drop_report(1));  // not a media kind: ignored
  auto both = cache.copy();
  ASSERT_TRUE(both[0] && both[1]);
  EXPECT_EQ(both[0]->kind, 8);
  EXPECT_EQ(both[0]->timestamp, 6u);
  EXPECT_EQ(both[1]->timestamp, 7u);
}

TEST(LevelCell, StartsSilentAndStores) {
  LevelCell cell;
  EXPECT_EQ(cell.load().levelAt, 0u);
  EXPECT_FLOAT_EQ(cell.load().db, -96.0f);
  cell.store({1234, -6.5f});
  EXPECT_EQ(cell.load().levelAt, 1234u);
  EXPECT_FLOAT_EQ(cell.load().db, -6.5f);
}

TEST(OutputQueue, SendWaitsForRoomAt64) {
  boost::asio::io_context ctx;
  auto q = OutputQueue::create();
  auto& tx = q.first;
  auto& rx = q.second;
  int sent = 0;
  boost::asio::co_spawn(ctx, [&]() -> core::Task<void> {
    for (std::uint32_t i = 0; i < 70; ++i) {
      if (!co_await tx.send(audio(i))) co_return;
      ++sent;
    }
  }, boost::asio::detached);
  while (ctx.poll() > 0) {}  // until the sender parks on the full queue
  EXPECT_EQ(sent, 64);
  EXPECT_FALSE(tx.try_send(make(8, {1, 1})));
  test_support::run(ctx, [&]() -> core::Task<void> {
    for (std::uint32_t i = 0; i < 70; ++i) {
      auto f = co_await rx.recv();
      EXPECT_TRUE(f);
      if (f) { EXPECT_EQ(f->timestamp, i); }
    }
  }());
  EXPECT_EQ(sent, 70);
}

TEST(OutputQueue, ReceiveEndsOnlyWhenEverySenderIsGoneAndEmpty) {
  auto q = OutputQueue::create();
  auto& tx = q.first;
  auto& rx = q.second;
  std::optional<OutputQueue::Sender> a = tx, b = tx;
  { auto drop = std::move(tx); }
  test_support::run([&]() -> core::Task<void> {
    EXPECT_TRUE(co_await a->send(audio(1)));
    a.reset();
    EXPECT_TRUE(co_await b->send(audio(2)));
    b.reset();
    auto f1 = co_await rx.recv();
    auto f2 = co_await rx.recv();
    auto end = co_await rx.recv();
    EXPECT_TRUE(f1 && f2);
    EXPECT_FALSE(end);
  }());
}

TEST(OutputQueue, WaitingReceiverWakesWhenLastSenderGoes) {
  boost::asio::io_context ctx;
  auto q = OutputQueue::create();
  auto& tx = q.first;
  auto& rx = q.second;
  std::optional<OutputQueue::Sender> sender = std::move(tx);
  boost::asio::post(ctx, [&] { sender.reset(); });
  auto got = test_support::run(ctx, rx.recv());
  EXPECT_FALSE(got);
}

TEST(OutputQueue, SendFailsWhenReceiverIsGone) {
  boost::asio::io_context ctx;
  auto q = OutputQueue::create();
  auto& tx = q.first;
  auto& rx = q.second;
  std::optional<OutputQueue::Receiver> receiver = std::move(rx);
  bool result = true;
  boost::asio::co_spawn(ctx, [&]() -> core::Task<void> {
    for (std::uint32_t i = 0; i < 65; ++i) {
      if (!co_await tx.send(audio(i))) {
        result = false;
        co_return;
      }
    }
  }, boost::asio::detached);
  while (ctx.poll() > 0) {}  // parked on the 65th frame
  EXPECT_TRUE(result);
  receiver.reset();
  ctx.restart();
  ctx.run();
  EXPECT_FALSE(result);
  EXPECT_FALSE(test_support::run(ctx, tx.send(audio())));
}

// The queue holds a payload only while its frame is queued: a frame taken,
// or a receiver gone with frames still queued, leaves nothing referenced.
TEST(OutputQueue, KeepsNoPayloadOnceTakenOrDropped) {
  auto q = OutputQueue::create();
  auto& tx = q.first;
  const Frame taken = audio(1);
  const Frame dropped = audio(2);
  ASSERT_TRUE(tx.try_send(taken));
  ASSERT_TRUE(tx.try_send(dropped));
  EXPECT_EQ(taken.data.use_count(), 2);
  {
    auto got = q.second.try_recv();
    ASSERT_TRUE(got);
  }
  EXPECT_EQ(taken.data.use_count(), 1);
  EXPECT_EQ(dropped.data.use_count(), 2);
  { auto gone = std::move(q.second); }
  EXPECT_EQ(dropped.data.use_count(), 1);
}

TEST(MeterQueue, TrySendDropsBeyond60) {
  auto q = MeterQueue::create();
  auto& tx = q.first;
  auto& rx = q.second;
  int accepted = 0;
  for (std::uint32_t i = 0; i < 70; ++i) accepted += tx.try_send(make(8, {0xAF, 1}, i)) ? 1 : 0;
  EXPECT_EQ(accepted, 60);
  auto first = test_support::run(rx.recv());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->timestamp, 0u);
  EXPECT_TRUE(tx.try_send(make(8, {0xAF, 1}, 99)));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.try_send(make(8, {0xAF, 1}, 100)));
}

// The publisher hands the meter its audio without waking it per frame: a
// waiting receiver wakes on `notify` (or once the queue is half full), and
// then gets every frame queued, in order.
TEST(MeterQueue, TrySendLaterWakesTheReceiverOnlyOnNotifyOrHalfFull) {
  boost::asio::io_context ctx;
  auto q = MeterQueue::create();
  auto& tx = q.first;
  auto& rx = q.second;
  std::vector<std::uint32_t> got;
  boost::asio::co_spawn(ctx, [&]() -> core::Task<void> {
    while (auto f = co_await rx.recv()) {
      got.push_back(f->timestamp);
      while (auto more = rx.try_recv()) got.push_back(more->timestamp);
    }
  }, boost::asio::detached);
  while (ctx.poll() > 0) {}  // parked in recv()
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_TRUE(tx.try_send_later(audio(i)));
  ctx.restart();
  while (ctx.poll() > 0) {}
  EXPECT_TRUE(got.empty());
  tx.notify();
  ctx.restart();
  while (ctx.poll() > 0) {}
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  tx.notify();  // nothing queued: nothing to hand over
  for (std::uint32_t i = 5; i < 5 + MeterQueue::capacity / 2; ++i) EXPECT_TRUE(tx.try_send_later(audio(i)));
  ctx.restart();
  while (ctx.poll() > 0) {}
  EXPECT_EQ(got.size(), 5 + MeterQueue::capacity / 2);
  EXPECT_EQ(got.back(), 4 + MeterQueue::capacity / 2);
  // Still bounded: beyond 60 queued frames are dropped.
  int accepted = 0;
  auto q2 = MeterQueue::create();
  for (std::uint32_t i = 0; i < 70; ++i) accepted += q2.first.try_send_later(audio(i)) ? 1 : 0;
  EXPECT_EQ(accepted, 60);
  { auto gone = std::move(q2.second); }
  EXPECT_FALSE(q2.first.try_send_later(audio(100)));
}

}  // namespace

// The publisher's one waiting step: it waits on its output queue, and its
// other sources wake that same wait.
TEST(OutputQueue, WaitReturnsForAFrameOrAWakerAndTryReceiveNeverWaits) {
  boost::asio::io_context ctx;
  auto [tx, rx] = OutputQueue::create();
  EXPECT_FALSE(rx.try_recv().has_value());
  auto waker = rx.waker();
  int woke = 0;
  auto waiter = [&]() -> core::Task<void> {
    EXPECT_TRUE(co_await rx.wait());  // woken by the waker
    ++woke;
    EXPECT_FALSE(rx.try_recv().has_value());
    EXPECT_TRUE(co_await rx.wait());  // woken by a frame
    ++woke;
    auto f = rx.try_recv();
    EXPECT_TRUE(f.has_value());
    if (f) {
      EXPECT_EQ(f->timestamp, 7u);
    }
  };
  boost::asio::co_spawn(ctx, waiter(), boost::asio::detached);
  ctx.run_one();  // parked
  EXPECT_EQ(woke, 0);
  waker.wake();
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(woke, 1);
  EXPECT_TRUE(tx.try_send(audio(7)));
  ctx.restart();
  ctx.run();
  EXPECT_EQ(woke, 2);
}

// A queue whose senders are all gone adds nothing to the waiting step: the
// wait does not return for it (it would spin), only for a waker.
TEST(OutputQueue, WaitIgnoresTheLastSenderGoing) {
  boost::asio::io_context ctx;
  auto [tx, rx] = OutputQueue::create();
  auto waker = rx.waker();
  bool woke = false;
  auto waiter = [&]() -> core::Task<void> {
    (void)co_await rx.wait();
    woke = true;
  };
  boost::asio::co_spawn(ctx, waiter(), boost::asio::detached);
  ctx.poll();
  {
    auto gone = std::move(tx);
  }
  ctx.restart();
  ctx.poll();
  EXPECT_FALSE(woke);
  waker.wake();
  ctx.restart();
  ctx.run();
  EXPECT_TRUE(woke);
}
