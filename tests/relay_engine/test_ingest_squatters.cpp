// Clients that take the one ingest connection and never publish: silent after
// the handshake, trickling a message every second, or making the ingest
// answer and never reading. Each is dropped within the ingest's 10 s from
// accept to publish, and the real publisher waiting behind it (FFmpeg,
// standing in for OBS) is then served.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "ingest_fixture.hpp"
#include "obs_standin.hpp"
#include "relay_engine/io_limits.hpp"
#include "rtmp_test_client.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::RtmpTestClient;
using Outcome = RtmpTestClient::Outcome;
using Clock = std::chrono::steady_clock;

const std::string local_key = "0123456789abcdef0123456789abcdef";

enum class Kind { silent, trickling, not_reading };

bool never(const rtmp::ClientResult&) { return false; }

// Built outside the coroutine (GCC 12 cannot take the braced list inside one).
std::vector<rtmp::amf0::Value> check_bandwidth(double n) { return {"_checkbw", n, rtmp::amf0::Null{}}; }

rtmp::Message create_stream(double transaction) {
  rtmp::Message m;
  m.type_id = rtmp::message_type::command_amf0;
  m.payload = rtmp::make_bytes(rtmp::amf0::encode_all(RtmpTestClient::create_stream_command(transaction)));
  return m;
}

// Runs one squatter; `connected` is set once its handshake completed. Returns
// when the ingest has dropped it (or after 30 s).
core::Task<Clock::time_point> squat(unsigned short port, Kind kind, std::promise<void>& connected) {
  RtmpTestClient client(co_await asio::this_coro::executor);
  EXPECT_TRUE(co_await client.open(port));
  connected.set_value();
  const auto give_up = Clock::now() + 30s;
  switch (kind) {
    case Kind::silent:
      EXPECT_EQ(co_await client.wait_until(never, 30000ms), Outcome::closed);
      break;
    case Kind::trickling:
      // A message a second, none of them a request the ingest answers.
      for (double n = 1; Clock::now() < give_up; ++n) {
        if (!co_await client.send_command(0, check_bandwidth(n))) break;
        if (co_await client.wait_until(never, 1000ms) == Outcome::closed) break;
      }
      break;
    case Kind::not_reading: {
      // A small receive window, then requests the ingest answers at once,
      // as fast as they go; nothing is ever read.
      client.socket().set_option(asio::socket_base::receive_buffer_size(4096));
      EXPECT_TRUE(client.take(client.session().request_connection("live")));
      EXPECT_EQ(co_await client.wait_for<rtmp::ConnectionAccepted>(3000ms), Outcome::event);
      // Each write may wait until the squatter gives up: once the ingest
      // stalls on its own answers it stops reading, so ours block too, and
      // only the ingest dropping the connection ends them.
      rtmp::ChunkEncoder encoder;
      for (double n = 2; Clock::now() < give_up; ++n) {
        const auto packet = encoder.packet(create_stream(n), 8);
        auto wrote = co_await relay_engine::write_within(client.socket(), asio::buffer(packet.bytes),
                                                         give_up - Clock::now());
        if (!wrote || wrote->first) break;
      }
      break;
    }
  }
  co_return Clock::now();
}

class Squatter : public test_support::IngestOnLoopback<::testing::TestWithParam<Kind>> {
 protected:
  Squatter() : IngestOnLoopback(local_key) {}

  void SetUp() override {
    IngestOnLoopback::SetUp();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    IngestOnLoopback::TearDown();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_ = fs::path(RELAYDECK_BINARY_DIR) / "test-tmp" /
                  ("squatter-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<int>(GetParam())));
};

TEST_P(Squatter, IsDroppedWithinTheDeadlineAndThePublisherBehindIsServed) {
  std::promise<void> connected;
  const auto start = Clock::now();
  auto dropped = asio::co_spawn(asio::make_strand(runtime_.executor()), squat(port_, GetParam(), connected),
                                asio::use_future);
  ASSERT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);

  // The publisher connects now and waits behind the squatter.
  auto obs = test_support::ObsStandIn{.width = 320, .height = 180, .fps = 15, .video_kbps = 300}.start(
      port_, local_key, dir_ / "progress", dir_ / "ffmpeg.log");
  Clock::time_point served{};
  while (Clock::now() - start < 25s) {
    if (core::is_true(context_.STATE.snapshot(), "input")) {
      served = Clock::now();
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  const auto dropped_at = dropped.get();
  EXPECT_LT(dropped_at - start, 11s) << "the squatter held the ingest";
  ASSERT_NE(served, Clock::time_point{}) << "the publisher behind it was never served";
  EXPECT_LT(served - start, 13s);
  EXPECT_GE(served, dropped_at - 500ms);  // one connection at a time: only after the squatter
  obs.stop();
}

INSTANTIATE_TEST_SUITE_P(Kinds, Squatter, ::testing::Values(Kind::silent, Kind::trickling, Kind::not_reading),
                         [](const auto& case_info) {
                           switch (case_info.param) {
                             case Kind::silent:
                               return std::string("SilentAfterHandshake");
                             case Kind::trickling:
                               return std::string("TricklingMessages");
                             case Kind::not_reading:
                               return std::string("NeverReading");
                           }
                           return std::string();
                         });

}  // namespace
