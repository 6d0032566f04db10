// A real stream end to end through the fake OBS: configure points it at the
// local ingest, StartStream makes its FFmpeg publisher stream to an RTMP
// server (FFmpeg in listen mode stands in for the ingest), the events reach
// `live`, and StopStream ends and reaps the publisher.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.hpp"
#include "fake_obs.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_test_support.hpp"

namespace {

using fake_obs::FakeObs;
using obs_client::Json;
using namespace obs_test;
using namespace std::chrono_literals;
using test_support::Child;
using test_support::run_output;

// A connection held across the start and stop sees the events on its next request.
core::Task<void> start_and_stop(core::StatusDocument& state, FakeObs& obs) {
  auto watcher = co_await obs_client::connect(state);
  EXPECT_TRUE(watcher.ok());
  if (!watcher) co_return;
  state.set("live", nullptr);

  auto started = co_await obs_client::command(state, "StartStream");
  EXPECT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(eventually([&] { return obs.stream_active(); }, 3s));
  EXPECT_TRUE((co_await obs_client::request(*watcher, "GetStats")).ok());
  EXPECT_EQ(key(state, "live"), true);

  // outputBytes grows while the publisher streams.
  EXPECT_TRUE(eventually([&] { return obs.output_bytes() > 0; }, 3s));
  const auto first = co_await obs_client::request(*watcher, "GetStreamStatus");
  EXPECT_TRUE(first.ok());
  std::this_thread::sleep_for(1200ms);
  const auto second = co_await obs_client::request(*watcher, "GetStreamStatus");
  EXPECT_TRUE(second.ok());
  if (first && second) {
    EXPECT_EQ((*second)["outputActive"], true);
    EXPECT_GT((*second)["outputBytes"].get<std::uint64_t>(), (*first)["outputBytes"].get<std::uint64_t>());
    EXPECT_GT((*second)["outputDuration"].get<std::uint64_t>(), 0u);
  }

  auto again = co_await obs_client::command(state, "StartStream");
  EXPECT_EQ(again ? "ok" : again.error(), "ACTIVE");

  const pid_t publisher = obs.publisher_pid();
  EXPECT_GT(publisher, 0);
  auto stopped = co_await obs_client::command(state, "StopStream");
  EXPECT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_TRUE(eventually([&] { return !obs.stream_active() && obs.publisher_pid() == -1; }, 4s));
  // Reaped, not a zombie: the process id no longer exists at all.
  EXPECT_TRUE(eventually([&] { return kill(publisher, 0) == -1 && errno == ESRCH; }, 4s));
  // STOPPED follows the reaping; the watcher sees it on a later request.
  const auto stopped_by = std::chrono::steady_clock::now() + 3s;
  do {
    EXPECT_TRUE((co_await obs_client::request(*watcher, "GetStats")).ok());
    if (key(state, "live") == false) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < stopped_by);
  EXPECT_EQ(key(state, "live"), false);
}

TEST(Stream, StartStreamPublishesToTheLocalIngestAndStopStreamReapsThePublisher) {
  core::StatusDocument state;  // this test's own
  fresh_vault();
  store_local_key();
  FakeObs obs({.password = kPassword});

  const auto received = std::filesystem::path(RELAYDECK_BINARY_DIR) / "obs_stream_test_received.flv";
  std::filesystem::remove(received);
  Child ingest({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-listen", "1", "-f", "flv", "-i",
                std::string("rtmp://127.0.0.1:1935/live/") + kLocalKey, "-c", "copy", "-y", received.string()});
  ASSERT_GT(ingest.pid(), 0);
  std::this_thread::sleep_for(300ms);  // let it listen

  auto configured = run(obs_client::configure(state, kPassword));
  ASSERT_TRUE(configured.ok()) << configured.error();

  run(start_and_stop(state, obs));

  // The ingest got the whole stream: H.264 640x360 and stereo AAC at 48 kHz.
  ASSERT_TRUE(ingest.exit_code_within(5000));
  const Json probe = Json::parse(run_output({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name,width,height,channels,sample_rate",
                                             "-of", "json", received.string()}),
                                 nullptr, false);
  ASSERT_FALSE(probe.is_discarded());
  ASSERT_EQ(probe["streams"].size(), 2u);
  for (const auto& stream : probe["streams"]) {
    if (stream["codec_name"] == "h264") {
      EXPECT_EQ(stream["width"], 640);
      EXPECT_EQ(stream["height"], 360);
    } else {
      EXPECT_EQ(stream["codec_name"], "aac");
      EXPECT_EQ(stream["channels"], 2);
      EXPECT_EQ(stream["sample_rate"], "48000");
    }
  }
  // Left louder than right, so channel handling downstream can be told apart.
  const std::string levels =
      run_output({"ffmpeg", "-hide_banner", "-nostdin", "-i", received.string(), "-af",
                  "astats=measure_overall=none:measure_perchannel=RMS_level", "-f", "null", "-"},
                 nullptr, /*with_errors=*/true);
  std::vector<double> rms;
  for (std::size_t at = 0; (at = levels.find("RMS level dB: ", at)) != std::string::npos; at += 14)
    rms.push_back(std::stod(levels.substr(at + 14)));
  ASSERT_EQ(rms.size(), 2u) << levels;
  EXPECT_GT(rms[0], rms[1] + 6.0);
}

}  // namespace
