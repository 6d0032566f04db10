// OBS's stream as the ingest judges it, from real publishers: FFmpeg standing
// in for OBS with a 10 s key frame interval, and HEVC over enhanced RTMP
// (Debian's FFmpeg 5.1 cannot write that to FLV, so the project's RTMP client
// session publishes the enhanced tags itself).
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "eventually.hpp"
#include "ingest_fixture.hpp"
#include "obs_standin.hpp"
#include "rtmp_test_client.hpp"
#include "spawn_future.hpp"
#include "temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::RtmpTestClient;

const std::string local_key = "0123456789abcdef0123456789abcdef";

std::vector<std::string> codes(const core::Json& doc) {
  std::vector<std::string> out;
  if (doc.contains("obsWarnings") && doc["obsWarnings"].is_array())
    for (const auto& w : doc["obsWarnings"]) out.push_back(w.value("code", ""));
  return out;
}

class InputWarnings : public test_support::IngestOnLoopback<> {
 protected:
  InputWarnings() : IngestOnLoopback(local_key) {}

  template <class Pred>
  bool eventually(Pred pred, std::chrono::milliseconds limit) {
    return test_support::eventually([&] { return pred(context_.STATE.snapshot()); }, limit);
  }
};

TEST_F(InputWarnings, TenSecondKeyFramesFromFfmpeg) {
  test_support::TempDir dir("input-warnings");
  test_support::ObsStandIn obs;
  obs.key_seconds = 10;
  obs.seconds = 30;
  auto child = obs.start(port_, local_key, dir / "progress", dir / "ffmpeg.log");
  ASSERT_TRUE(eventually([](const core::Json& d) { return !codes(d).empty(); }, 16s))
      << context_.STATE.snapshot().dump();
  const auto doc = context_.STATE.snapshot();
  // Only this: a steady CBR stand-in swings no bitrate, and it is H.264 with AAC.
  ASSERT_EQ(codes(doc), std::vector<std::string>{"KEYFRAME"});
  EXPECT_EQ(doc["obsWarnings"][0]["text"],
            "El intervalo de fotogramas clave de OBS es de 10 s; ajústalo a 2 s en OBS → Ajustes → "
            "Salida");
  EXPECT_NE(doc["obsWarnings"][0]["evidence"].get<std::string>().find("ms"), std::string::npos);
  child.stop(9);
}

TEST_F(InputWarnings, TwoSecondKeyFramesRaiseNothing) {
  // What an earlier session left: its causes prove nothing about this one.
  context_.STATE.set("diagnosis", {{"3", {{"code", "REFUSED"}}}});
  context_.STATE.set("obsWarnings", core::Json::array({{{"code", "KEYFRAME"}}}));
  test_support::TempDir dir("input-warnings");
  test_support::ObsStandIn obs;
  obs.seconds = 30;
  auto child = obs.start(port_, local_key, dir / "progress", dir / "ffmpeg.log");
  ASSERT_TRUE(eventually([](const core::Json& d) { return core::is_true(d, "input"); }, 5s));
  std::this_thread::sleep_for(6s);  // three key frames and six windows
  const auto doc = context_.STATE.snapshot();
  EXPECT_TRUE(doc["obsWarnings"].is_array());
  EXPECT_TRUE(codes(doc).empty()) << doc["obsWarnings"].dump();
  EXPECT_EQ(doc["diagnosis"], core::Json::object());
  child.stop(9);
}

TEST_F(InputWarnings, HevcOverEnhancedRtmpIsNamedAtOnce) {
  auto publisher = test_support::spawn_future(
      runtime_.executor(), test_support::publish_enhanced_hevc(port_, local_key, 3000));
  ASSERT_TRUE(eventually([](const core::Json& d) { return !codes(d).empty(); }, 4s))
      << context_.STATE.snapshot().dump();
  const auto doc = context_.STATE.snapshot();
  ASSERT_EQ(codes(doc), std::vector<std::string>{"VIDEO_CODEC"});
  EXPECT_EQ(doc["obsWarnings"][0]["text"],
            "OBS envía video HEVC, que las copias no pueden llevar: elige el codificador H.264 en "
            "OBS → Ajustes → "
            "Salida");
  EXPECT_EQ(doc["obsWarnings"][0]["evidence"], "códec hvc1 (RTMP mejorado)");
  EXPECT_TRUE(publisher.get());
}

}  // namespace
