// The local ingest against a scripted RTMP publisher over loopback TCP:
// application and key checks, the status keys of an accepted publish, the
// measuring windows, and the session's time limits (10 s from accept to an
// accepted publish, then 12 s per read).
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "eventually.hpp"
#include "ingest_fixture.hpp"
#include "relay_engine/ingest.hpp"
#include "relay_engine/io_limits.hpp"
#include "rtmp_test_client.hpp"
#include "spawn_future.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::RtmpTestClient;
using Outcome = RtmpTestClient::Outcome;
using Duration = std::chrono::steady_clock::duration;

const std::string local_key = "0123456789abcdef0123456789abcdef";

rtmp::Bytes bytes(std::vector<std::uint8_t> v) { return rtmp::make_bytes(std::move(v)); }

bool publish_answer(const rtmp::ClientResult& r) {
  return std::holds_alternative<rtmp::PublishAccepted>(r) || std::holds_alternative<rtmp::PublishRejected>(r);
}

core::Task<void> pause(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::use_awaitable);
}

// Connects, and publishes with the local key when `publish` is set.
core::Task<void> connect_live(RtmpTestClient& client, unsigned short port, bool publish) {
  EXPECT_TRUE(co_await client.open(port));
  EXPECT_TRUE(client.take(client.session().request_connection("live")));
  EXPECT_EQ(co_await client.wait_for<rtmp::ConnectionAccepted>(3000ms), Outcome::event);
  if (!publish) co_return;
  EXPECT_TRUE(client.take(client.session().request_publishing(local_key)));
  EXPECT_EQ(co_await client.wait_for<rtmp::PublishAccepted>(3000ms), Outcome::event);
}

core::Task<Outcome> other_application(unsigned short port) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  EXPECT_TRUE(co_await client.open(port));
  EXPECT_TRUE(client.take(client.session().request_connection("other")));
  co_return co_await client.wait_for<rtmp::ConnectionAccepted>(1500ms);
}

// A publish with `key` on a connection to `app`. The connect answer (if any)
// is awaited first: requests are only handled on an accepted connection.
core::Task<Outcome> raw_publish(unsigned short port, std::string app, std::string key) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  EXPECT_TRUE(co_await client.open(port));
  EXPECT_TRUE(client.take(client.session().request_connection(app)));
  if (co_await client.wait_for<rtmp::ConnectionAccepted>(1000ms) != Outcome::event) co_return Outcome::timeout;
  EXPECT_TRUE(co_await client.send_command(0, RtmpTestClient::create_stream_command(2)));
  EXPECT_TRUE(co_await client.send_command(1, RtmpTestClient::publish_command(3, key)));
  co_return co_await client.wait_until(publish_answer, 3000ms);
}

core::Task<void> measured_session(core::Context& context, unsigned short port) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  co_await connect_live(client, port, true);

  auto doc = context.STATE.snapshot();
  EXPECT_TRUE(core::is_true(doc, "input"));
  EXPECT_EQ(doc["signalLost"], false);
  EXPECT_EQ(doc["since"], doc["videoAt"]);
  EXPECT_TRUE(doc["inRate"].is_null());
  EXPECT_TRUE(doc["inFps"].is_null());
  const auto since = doc["since"];

  // Audio only for a little more than one window: the rate moves, videoAt
  // stays at since, and an audio payload whose byte 1 is 1 is no frame.
  for (std::uint32_t i = 0; i < 70; ++i) {
    EXPECT_TRUE(client.take(client.session().publish_audio(i * 20, bytes({0xAF, 0x01, 1, 2, 3, 4, 5, 6}))));
    EXPECT_TRUE(co_await client.flush());
    co_await pause(20ms);
  }
  doc = context.STATE.snapshot();
  EXPECT_TRUE(doc["inRate"].is_number());
  EXPECT_EQ(doc["inFps"], 0.0);
  EXPECT_EQ(doc["videoAt"], since);

  // Coded video (and a sequence header, which is no frame).
  EXPECT_TRUE(client.take(client.session().publish_video(1400, bytes({0x17, 0x00, 0, 0, 0, 1, 2}))));
  for (std::uint32_t i = 0; i < 60; ++i) {
    EXPECT_TRUE(client.take(client.session().publish_video(1400 + i * 20, bytes({0x27, 0x01, 0, 0, 0, 9}))));
    EXPECT_TRUE(co_await client.flush());
    co_await pause(20ms);
  }
  doc = context.STATE.snapshot();
  EXPECT_GT(doc["videoAt"].get<std::uint64_t>(), since.get<std::uint64_t>());
  EXPECT_GT(doc["inFps"].get<double>(), 0.0);
  EXPECT_EQ(doc["inFps"].get<double>(), std::round(doc["inFps"].get<double>()));

  // The eight workers run (paused: the plan is all zero).
  for (int i = 0; i < 8; ++i) EXPECT_EQ(doc["ports"][std::to_string(i)]["state"], "En pausa") << i;

  EXPECT_TRUE(co_await client.send_command(1, RtmpTestClient::publish_command(9, local_key)));
  EXPECT_EQ(co_await client.wait_for<rtmp::PublishAccepted>(3000ms), Outcome::closed);
}

core::Task<void> unpublish(unsigned short port) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  co_await connect_live(client, port, true);
  EXPECT_TRUE(co_await client.send_command(0, RtmpTestClient::fc_unpublish_command(7, local_key)));
  EXPECT_TRUE(co_await client.send_command(0, RtmpTestClient::delete_stream_command(8, 1)));
  EXPECT_EQ(co_await client.wait_for<rtmp::PublishAccepted>(3000ms), Outcome::closed);
}

// Opens a connection and reports whether its handshake completed in time;
// the connection is closed on return either way.
core::Task<bool> handshake_within(unsigned short port, std::chrono::milliseconds limit) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  auto opened = co_await client.open(port, limit);
  co_return opened.ok();
}

core::Task<void> one_at_a_time(unsigned short port) {
  RtmpTestClient first(co_await asio::this_coro::executor);
  EXPECT_TRUE(co_await first.open(port));
  EXPECT_FALSE(co_await handshake_within(port, 1500ms));
  boost::system::error_code ignored;
  first.socket().close(ignored);
  EXPECT_TRUE(co_await handshake_within(port, 3000ms));
}

core::Task<Duration> silent_before_handshake(unsigned short port) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), relay_engine::awaitable_tuple);
    if (ec || n == 0) break;
  }
  co_return std::chrono::steady_clock::now() - start;
}

core::Task<Duration> silent_after_handshake(unsigned short port) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  EXPECT_TRUE(co_await client.open(port));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(co_await client.wait_for<rtmp::ConnectionAccepted>(20000ms), Outcome::closed);
  co_return std::chrono::steady_clock::now() - start;
}

core::Task<Duration> silent_while_publishing(unsigned short port) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  co_await connect_live(client, port, true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(co_await client.wait_for<rtmp::PublishAccepted>(20000ms), Outcome::closed);
  co_return std::chrono::steady_clock::now() - start;
}

class IngestTest : public test_support::IngestOnLoopback<> {
 protected:
  IngestTest() : IngestOnLoopback(local_key) {}

  template <class T>
  T run(core::Task<T> task) {
    return test_support::run_on(asio::make_strand(runtime_.executor()), std::move(task));
  }

  // Until `pred` holds for the status document.
  template <class Pred>
  bool eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
    return test_support::eventually([&] { return pred(context_.STATE.snapshot()); }, limit);
  }
};

TEST_F(IngestTest, ConnectForAnotherApplicationGetsNoAnswer) {
  EXPECT_EQ(run(other_application(port_)), Outcome::timeout);  // neither answered nor closed
}

struct Refusal {
  std::string name;
  std::string app;
  std::string key;
};

class IngestRefusal : public IngestTest, public ::testing::WithParamInterface<Refusal> {};

// A wrong key ends the session without an answer. Another application never
// gets past connect: the connection is left unanswered (until OBS gives up
// or 12 s pass), so its publish is never even considered.
TEST_P(IngestRefusal, GetsNoAnswer) {
  const auto expected = GetParam().app == "live" ? Outcome::closed : Outcome::timeout;
  EXPECT_EQ(run(raw_publish(port_, GetParam().app, GetParam().key)), expected);
  EXPECT_FALSE(core::is_true(context_.STATE.snapshot(), "input"));
}

INSTANTIATE_TEST_SUITE_P(Table, IngestRefusal,
                         ::testing::Values(Refusal{"OtherApplication", "live2", local_key},
                                           Refusal{"LastCharacterDiffers", "live", local_key.substr(0, 31) + "0"},
                                           Refusal{"OneCharacterLonger", "live", local_key + "0"},
                                           Refusal{"Empty", "live", ""}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST_F(IngestTest, AcceptedPublishMeasuresTheInputAndASecondPublishEndsIt) {
  run(measured_session(context_, port_));
  EXPECT_TRUE(eventually([](const core::Json& d) { return !core::is_true(d, "input") && d["ports"].empty(); }));
}

TEST_F(IngestTest, PublishFinishedEndsTheSession) { run(unpublish(port_)); }

TEST_F(IngestTest, SecondConnectionWaitsUntilTheFirstEnds) { run(one_at_a_time(port_)); }

TEST_F(IngestTest, HandshakeMustCompleteWithinSixSeconds) {
  auto waited = run(silent_before_handshake(port_));
  EXPECT_GE(waited, 5900ms);
  EXPECT_LE(waited, 7500ms);
}

// Before a publish is accepted the session has 10 s from accept in all.
TEST_F(IngestTest, SilenceBeforePublishingEndsTheSessionTenSecondsAfterAccept) {
  auto waited = run(silent_after_handshake(port_));
  EXPECT_GE(waited, 9800ms);
  EXPECT_LE(waited, 11500ms);
}

TEST_F(IngestTest, TwelveSecondsOfSilenceEndAPublishingSession) {
  auto waited = run(silent_while_publishing(port_));
  EXPECT_GE(waited, 11900ms);
  EXPECT_LE(waited, 13500ms);
}

TEST(InputFigures, RoundHalfAwayFromZero) {
  struct Case {
    std::uint64_t bytes, frames;
    double seconds, rate, fps;
  };
  const Case table[] = {
      {1000000, 0, 2.0, 4000, 0},  // 1,000,000 payload bytes in 2 s
      {0, 59, 1.0, 0, 59},         // 59 coded frames in 1 s
      {100, 1, 1.6, 1, 1},         // 0.5 kbit/s and 0.625 fps
      {100, 1, 2.0, 0, 1},         // 0.4 kbit/s and 0.5 fps
      {750000, 60, 1.0005, 5997, 60},
  };
  for (const auto& c : table) {
    auto f = relay_engine::input_figures(c.bytes, c.frames, c.seconds);
    EXPECT_EQ(f.rate, c.rate) << c.bytes << " " << c.seconds;
    EXPECT_EQ(f.fps, c.fps) << c.frames << " " << c.seconds;
  }
}

TEST(SameKey, ComparesEveryByte) {
  EXPECT_TRUE(relay_engine::same_key("abc", "abc"));
  EXPECT_FALSE(relay_engine::same_key("abd", "abc"));
  EXPECT_FALSE(relay_engine::same_key("abc", "abcd"));
  EXPECT_FALSE(relay_engine::same_key("", "a"));
  EXPECT_TRUE(relay_engine::same_key("", ""));
}

}  // namespace
