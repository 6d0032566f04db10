/*
 * Checks how frames are classified by their first payload bytes, then how the bus hands each frame
 * to several independent receivers. A send puts a frame in a bounded ring, and each receiver reads
 * from its own position, starting after the frames sent before it subscribed. Falling too far
 * behind yields one LAGGED report and then the oldest frame left; losing the last sender yields
 * CLOSED once the backlog is read. The tests drop senders, receivers and payload references at
 * chosen points, because those lifetimes decide what a receiver or a weak pointer sees next.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "relay_engine/frame.hpp"
#include "relay_engine/frame_bus.hpp"
#include "run_task.hpp"

using namespace relay_engine;

namespace {

// Takes the kind first, whereas Frame itself is ordered payload, timestamp, kind. Each call
// allocates its own payload.
Frame make(std::uint8_t kind, std::vector<std::uint8_t> bytes, std::uint32_t ts = 0) {
  return Frame{rtmp::make_bytes(std::move(bytes)), ts, kind};
}

struct ClassCase {
  const char* name;
  Frame frame;
  bool sequence_header, coded_video, key_frame;
};

TEST(Classification, Table) {
  // In an FLV video tag, 0x17 is key frame (1) plus AVC (7), and the next byte is 0 for a sequence
  // header, 1 for coded data, 2 for end of sequence. The 0x12 row shows that coded video depends
  // on that second byte whatever the codec, while a key frame also needs AVC. Audio bytes that
  // look like video must match nothing.
  const ClassCase cases[] = {
      {"avc seq header", make(9, {0x17, 0x00, 0, 0, 0}), true, false, false},
      {"avc key frame", make(9, {0x17, 0x01, 0, 0, 0}), false, true, true},
      {"avc inter frame", make(9, {0x27, 0x01, 0, 0, 0}), false, true, false},
      {"key nibble other codec", make(9, {0x12, 0x01}), false, true, false},
      {"avc end of sequence", make(9, {0x17, 0x02}), false, false, false},
      {"aac seq header", make(8, {0xAF, 0x00, 0x12, 0x10}), true, false, false},
      {"aac raw", make(8, {0xAF, 0x01, 0x21}), false, false, false},
      {"audio with video bytes", make(8, {0x17, 0x01}), false, false, false},
      {"one byte video", make(9, {0x17}), false, false, false},
      {"empty", make(9, {}), false, false, false},
      {"drop report", drop_report(3), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_sequence_header(c.frame), c.sequence_header);
    EXPECT_EQ(is_coded_video(c.frame), c.coded_video);
    EXPECT_EQ(is_key_frame(c.frame), c.key_frame);
  }
}

TEST(FrameBus, SendWithoutSubscriberFails) {
  auto bus = FrameBus::create();
  // Having no receiver makes the send fail without closing the bus: a later subscription makes
  // sends succeed again until it goes out of scope.
  EXPECT_FALSE(bus.send(make(9, {0x17, 1})));
  {
    auto rx = bus.subscribe();
    EXPECT_TRUE(bus.send(make(9, {0x17, 1})));
  }
  EXPECT_FALSE(bus.send(make(9, {0x17, 1})));
}

TEST(FrameBus, SubscriberSeesOnlyLaterFramesInOrder) {
  auto bus = FrameBus::create();
  auto early = bus.subscribe();
  bus.send(make(8, {1, 1}, 1));
  auto rx = bus.subscribe();
  for (std::uint32_t ts = 2; ts <= 5; ++ts) bus.send(make(8, {1, 1}, ts));
  // The closure is a temporary and the coroutine reaches its captures through it, so the task has
  // to finish within this full expression.
  test_support::run([&]() -> core::Task<void> {
    for (std::uint32_t ts = 2; ts <= 5; ++ts) {
      auto f = co_await rx.recv();
      EXPECT_TRUE(f.ok());
      // Fatal assertions expand to a plain return, which a coroutine does not allow, so the result
      // is checked by hand before it is dereferenced.
      if (f.ok()) { EXPECT_EQ(f->timestamp, ts); }
    }
    auto first = co_await early.recv();
    EXPECT_TRUE(first.ok());
    if (first.ok()) { EXPECT_EQ(first->timestamp, 1u); }
  }());
}

TEST(FrameBus, FallingMoreThanCapacityBehindIsLagged) {
  auto bus = FrameBus::create();
  auto exact = bus.subscribe();
  for (std::uint32_t i = 0; i < 512; ++i) bus.send(make(8, {1, 1}, i));
  auto behind = bus.subscribe();  // positioned after frame 511
  // `exact` is exactly 512 behind: still fine. One more frame overruns it.
  test_support::run([&]() -> core::Task<void> {
    auto f = co_await exact.recv();
    EXPECT_TRUE(f.ok());
  }());
  auto lagging = FrameBus::create();
  auto rx = lagging.subscribe();
  // Frames 0 to 512 are one more than the ring holds, so frame 0 is lost: one missed, and reading
  // resumes at timestamp 1.
  for (std::uint32_t i = 0; i < 513; ++i) lagging.send(make(8, {1, 1}, i));
  test_support::run([&]() -> core::Task<void> {
    auto f = co_await rx.recv();
    EXPECT_FALSE(f.ok());
    if (!f.ok()) { EXPECT_EQ(f.error(), "LAGGED"); }
    EXPECT_EQ(rx.missed(), 1u);
    // The receiver continues with the oldest frame still held.
    auto next = co_await rx.recv();
    EXPECT_TRUE(next.ok());
    if (next.ok()) { EXPECT_EQ(next->timestamp, 1u); }
  }());
  (void)behind;
}

TEST(FrameBus, ClosedWhenEveryProducerHandleIsGone) {
  // The optional lets the test destroy this handle at a chosen moment.
  std::optional<FrameBus::Sender> bus = FrameBus::create();
  auto clone = *bus;
  auto rx = bus->subscribe();
  bus->send(make(9, {0x17, 1}, 7));
  bus.reset();
  EXPECT_TRUE(clone.send(make(9, {0x17, 1}, 8)));  // a clone keeps it open
  // The moved-from clone stays in scope until the test ends, so it must no longer count as a
  // producer.
  std::optional<FrameBus::Sender> last = std::move(clone);
  last.reset();
  test_support::run([&]() -> core::Task<void> {
    // Frames already sent are still delivered, then the close.
    auto a = co_await rx.recv();
    auto b = co_await rx.recv();
    auto c = co_await rx.recv();
    EXPECT_TRUE(a.ok() && b.ok());
    EXPECT_FALSE(c.ok());
    if (!c.ok()) { EXPECT_EQ(c.error(), "CLOSED"); }
  }());
}

TEST(FrameBus, WaitingReceiverWakesOnSendAndOnClose) {
  core::Runtime rt(2);
  std::optional<FrameBus::Sender> bus = FrameBus::create();
  auto rx = bus->subscribe();
  auto fut = boost::asio::co_spawn(
      rt.executor(),
      [&]() -> core::Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        for (;;) {
          auto f = co_await rx.recv();
          if (!f.ok()) {
            seen.push_back(f.error());
            co_return seen;
          }
          seen.push_back(std::to_string(f->timestamp));
        }
      },
      boost::asio::use_future);
  for (std::uint32_t i = 0; i < 100; ++i) {
    bus->send(make(8, {1, 1}, i));
    // The pauses give the receiver time to drain the ring and really wait. With 100 frames in
    // total it cannot lag.
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must precede get(): the coroutine returns only on an error, here the close.
  bus.reset();
  auto seen = fut.get();
  ASSERT_EQ(seen.size(), 101u);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(seen[i], std::to_string(i));
  EXPECT_EQ(seen.back(), "CLOSED");
}

// The ring keeps a payload only while some subscriber has still to read it:
// memory follows what the slowest destination has not taken, not the last
// 512 frames. A subscriber that goes lets go of what it had not read.
TEST(FrameBus, PayloadIsReleasedOnceEverySubscriberHasReadIt) {
  auto bus = FrameBus::create();
  auto fast = bus.subscribe();
  std::optional<FrameBus::Receiver> slow = bus.subscribe();
  std::vector<std::weak_ptr<const std::vector<std::uint8_t>>> sent;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Local to the iteration, so afterwards only the bus can keep the payload alive.
    auto frame = make(9, {0x27, 1, 0, 0, 0}, i);
    sent.push_back(frame.data);
    ASSERT_TRUE(bus.send(frame));
  }
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_EQ(fast.try_recv().value()->timestamp, i);
  for (auto& w : sent) EXPECT_FALSE(w.expired());  // `slow` has not read them yet
  {
    // The received frame holds a reference too, so the block has to end before expiry is checked.
    auto first = slow->try_recv().value();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timestamp, 0u);
  }
  EXPECT_TRUE(sent[0].expired());
  EXPECT_FALSE(sent[1].expired());
  slow.reset();
  for (auto& w : sent) EXPECT_TRUE(w.expired());
  // A frame read by its only subscriber is gone once the reader lets it go.
  auto frame = make(8, {0xAF, 1}, 9);
  std::weak_ptr<const std::vector<std::uint8_t>> last = frame.data;
  ASSERT_TRUE(bus.send(frame));
  frame = Frame{};
  EXPECT_FALSE(last.expired());
  // The temporary result dies at the end of this statement, releasing the last reference.
  EXPECT_EQ(fast.try_recv().value()->timestamp, 9u);
  EXPECT_TRUE(last.expired());
}

// The writer's non-waiting receive gives exactly what recv() would.
TEST(FrameBus, TryReceiveTakesWaitingFramesThenNothingThenTheErrors) {
  std::optional<FrameBus::Sender> bus = FrameBus::create();
  auto sub = bus->subscribe();
  EXPECT_FALSE(sub.try_recv().has_value());
  for (std::uint32_t i = 0; i < 3; ++i) bus->send(make(9, {0x27, 1}, i));
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto got = sub.try_recv();
    // Two layers: an empty optional means nothing is waiting, while a filled one carries either a
    // frame or an error.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->timestamp, i);
  }
  EXPECT_FALSE(sub.try_recv().has_value());
  for (std::uint32_t i = 0; i < FrameBus::capacity + 1; ++i) bus->send(make(8, {0xAF, 1}, i));
  auto lagged = sub.try_recv();
  ASSERT_TRUE(lagged.has_value());
  ASSERT_FALSE(*lagged);
  EXPECT_EQ(lagged->error(), "LAGGED");
  EXPECT_EQ(sub.missed(), 1u);
  // The lag report used up no frame, so a full ring is still readable.
  for (std::size_t i = 0; i < FrameBus::capacity; ++i) ASSERT_TRUE(sub.try_recv().value());
  bus.reset();
  auto closed = sub.try_recv();
  ASSERT_TRUE(closed.has_value());
  ASSERT_FALSE(*closed);
  EXPECT_EQ(closed->error(), "CLOSED");
}

TEST(FrameBus, PayloadIsSharedNotCopied) {
  auto bus = FrameBus::create();
  std::vector<FrameBus::Receiver> rxs;
  for (int i = 0; i < 8; ++i) rxs.push_back(bus.subscribe());
  EXPECT_EQ(bus.subscribers(), 8u);
  auto frame = make(9, std::vector<std::uint8_t>(100000, 0x11));
  const auto* bytes = frame.data->data();
  bus.send(frame);
  test_support::run([&]() -> core::Task<void> {
    for (auto& rx : rxs) {
      auto f = co_await rx.recv();
      EXPECT_TRUE(f.ok());
      if (f.ok()) {
        // The same pointer proves sharing; the test's own frame stays alive, so the address cannot
        // have been reused.
        EXPECT_EQ(f->data.get(), frame.data.get());
        EXPECT_EQ(f->data->data(), bytes);
      }
    }
  }());
}

}  // namespace

namespace {

// Eight subscribers on a multi-threaded runtime against a producer that never
// waits: every subscriber sees an increasing sequence, and what it did not
// see it was told about as missed.
core::Task<std::pair<std::uint64_t, std::uint64_t>> consume(FrameBus::Receiver rx, std::uint32_t total) {
  std::uint64_t seen = 0, missed = 0;
  // Signed and below zero so that timestamp 0 passes the first comparison.
  std::int64_t last = -1;
  for (;;) {
    auto f = co_await rx.recv();
    if (!f) {
      if (f.error() == "LAGGED") {
        // The count belongs to the latest report, so successive gaps are added up.
        missed += rx.missed();
        continue;
      }
      break;
    }
    EXPECT_GT(static_cast<std::int64_t>(f->timestamp), last);
    last = f->timestamp;
    ++seen;
  }
  EXPECT_LE(seen + missed, total);
  co_return std::pair{seen, missed};
}

TEST(FrameBus, ConcurrentSubscribersSeeOrderedFramesOrLagReports) {
  constexpr std::uint32_t total = 20000;
  core::Runtime rt(4);
  std::optional<FrameBus::Sender> bus = FrameBus::create();
  std::vector<std::future<std::pair<std::uint64_t, std::uint64_t>>> results;
  for (int i = 0; i < 8; ++i) {
    // Subscribing happens here, before the first send, rather than when the coroutine starts.
    // Every receiver therefore accounts for all 20000 frames, as seen or missed.
    results.push_back(boost::asio::co_spawn(rt.executor(), consume(bus->subscribe(), total), boost::asio::use_future));
  }
  const auto payload = rtmp::make_bytes(std::vector<std::uint8_t>(64, 1));
  for (std::uint32_t i = 0; i < total; ++i) {
    bus->send(Frame{payload, i, kind_video});
    if (i % 256 == 0) std::this_thread::yield();
  }
  bus.reset();
  for (auto& r : results) {
    auto [seen, missed] = r.get();
    EXPECT_EQ(seen + missed, total);
  }
}

}  // namespace
