// The relay end to end: FFmpeg standing in for OBS publishes to the local
// ingest (served by the supervisor's listener loop), the workers publish over
// verified TLS to nginx-rtmp destinations live0..live7, and ffprobe/FFmpeg
// tell what arrived. Runs in a private network namespace (netns-run).
//
// The scenarios share one nginx and one listener and run in order; each
// starts its own OBS session and ends it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "eventually.hpp"
#include "ingest_listener.hpp"
#include "obs_standin.hpp"
#include "platforms/destinations.hpp"
#include "reject_server.hpp"
#include "relocated.hpp"
#include "rtmp_destinations.hpp"
#include "temp_dir.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using test_support::Child;
using test_support::ObsStandIn;
using test_support::RtmpDestinations;

const std::string local_key = "00112233445566778899aabbccddeeff";

std::string destination_key(unsigned i) { return "dest" + std::to_string(i) + "-a1b2c3d4e5"; }

Json port(const Json& doc, unsigned i) {
  auto p = doc.find("ports");
  if (p == doc.end() || !p->is_object()) return nullptr;
  auto e = p->find(std::to_string(i));
  return e == p->end() ? Json(nullptr) : *e;
}

std::string state_of(const Json& doc, unsigned i) {
  auto e = port(doc, i);
  return e.is_object() && e["state"].is_string() ? e["state"].get<std::string>() : "";
}

// Until `pred` holds for the status document of `context`.
template <class Pred>
bool eventually(core::Context& context, Pred pred, std::chrono::milliseconds limit) {
  return test_support::eventually([&] { return pred(context.STATE.snapshot()); }, limit, 20ms);
}

bool all_live(const Json& doc, std::initializer_list<unsigned> indexes) {
  return std::all_of(indexes.begin(), indexes.end(), [&](unsigned i) { return state_of(doc, i) == "En directo"; });
}

struct Probed {
  std::string video_codec;
  int width = 0;
  int height = 0;
  std::string audio_codec;
  int channels = 0;
};

Probed probe(unsigned i) {
  auto out = test_support::run_output({"ffprobe", "-v", "error", "-rw_timeout", "8000000", "-show_entries",
                                       "stream=codec_type,codec_name,width,height,channels", "-of", "json",
                                       RtmpDestinations::play_url(i, destination_key(i))});
  Probed p;
  auto doc = Json::parse(out, nullptr, false);
  if (!doc.is_object()) return p;
  for (auto& s : doc.value("streams", Json::array())) {
    if (s.value("codec_type", "") == "video") {
      p.video_codec = s.value("codec_name", "");
      p.width = s.value("width", 0);
      p.height = s.value("height", 0);
    } else if (s.value("codec_type", "") == "audio") {
      p.audio_codec = s.value("codec_name", "");
      p.channels = s.value("channels", 0);
    }
  }
  return p;
}

// Peak level (dBFS) of 2 s of the audio destination i receives.
double received_peak_db(unsigned i) {
  auto out = test_support::run_output({"ffmpeg", "-hide_banner", "-nostdin", "-rw_timeout", "8000000", "-i",
                                       RtmpDestinations::play_url(i, destination_key(i)), "-t", "2", "-map",
                                       "0:a:0", "-af", "volumedetect", "-f", "null", "-"},
                                      nullptr, true);
  std::smatch m;
  static const std::regex max_volume("max_volume: (-?[0-9.]+) dB");
  if (!std::regex_search(out, m, max_volume)) return 1000;
  return std::stod(m[1]);
}

// FFmpeg children of this process other than the stand-in (the relay's
// transforms and meters; the test's own ffprobe/ffmpeg runs are finished).
std::set<pid_t> relay_ffmpegs(pid_t except) {
  std::set<pid_t> out;
  for (auto pid : test_support::children_named("ffmpeg")) {
    if (pid != except) out.insert(pid);
  }
  return out;
}

bool gone_within(const std::set<pid_t>& pids, pid_t except, std::chrono::milliseconds limit) {
  return test_support::eventually(
      [&] {
        auto now = relay_ffmpegs(except);
        return std::none_of(pids.begin(), pids.end(), [&](pid_t p) { return now.count(p) > 0; });
      },
      limit);
}

void set_modes(core::Context& context, std::map<unsigned, std::uint8_t> bytes) {
  core::Modes modes{};
  for (auto [i, m] : bytes) modes[i] = m;
  context.PLAN.replace(modes);
}

class RelayEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("relay-e2e");
    destinations_ = new RtmpDestinations(*dir_ / "nginx");
    vault::install(std::make_shared<vault::MemoryStore>());
    for (unsigned i = 0; i < 8; ++i) {
      Json record = Json::array({RtmpDestinations::url(i), destination_key(i)});
      ASSERT_TRUE(vault::save(std::string(platforms::kDestinationTable[i].record), record.dump()));
    }
    context_ = new core::Context;
    runtime_ = new core::Runtime(4);
    auto strand = asio::make_strand(runtime_->executor());
    acceptor_ = new asio::ip::tcp::acceptor(strand, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 1935));
    listener_ = new std::future<void>(asio::co_spawn(
        strand, test_support::serve_ingest(*context_, *acceptor_, local_key), asio::use_future));
  }

  static void TearDownTestSuite() {
    context_->PLAN.replace(core::Modes{});
    test_support::stop_listener(*acceptor_, *listener_);
    delete listener_;
    delete acceptor_;
    delete runtime_;
    delete context_;
    delete destinations_;
    delete dir_;
  }

  void SetUp() override {
    context_->PLAN.replace(core::Modes{});
    context_->STATE.set("armed", false);
    context_->STATE.set("signalLost", false);
  }

  // The suite's one listener and its context serve every test.
  static Json status() { return context_->STATE.snapshot(); }
  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds limit) {
    return ::eventually(*context_, std::move(pred), limit);
  }
  static void set_modes(std::map<unsigned, std::uint8_t> bytes) {
    ::set_modes(*context_, std::move(bytes));
  }

  // Starts the stand-in and waits until the ingest has accepted it.
  Child start_obs(const ObsStandIn& obs) {
    progress_ = *dir_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".progress");
    auto child = obs.start(1935, local_key, progress_, *dir_ / "obs.log");
    EXPECT_TRUE(eventually([](const Json& d) { return core::is_true(d, "input"); }, 10s));
    return child;
  }

  // Ends the OBS session and checks the listener's clean-up.
  void end_obs(Child& obs) {
    obs.stop(SIGKILL);
    EXPECT_TRUE(eventually([](const Json& d) { return !core::is_true(d, "input") && d["ports"].empty(); }, 15s));
  }

  static test_support::TempDir* dir_;
  static RtmpDestinations* destinations_;
  static core::Context* context_;
  static core::Runtime* runtime_;
  static asio::ip::tcp::acceptor* acceptor_;
  static std::future<void>* listener_;
  fs::path progress_;
};

test_support::TempDir* RelayEndToEnd::dir_ = nullptr;
RtmpDestinations* RelayEndToEnd::destinations_ = nullptr;
core::Context* RelayEndToEnd::context_ = nullptr;
core::Runtime* RelayEndToEnd::runtime_ = nullptr;
asio::ip::tcp::acceptor* RelayEndToEnd::acceptor_ = nullptr;
std::future<void>* RelayEndToEnd::listener_ = nullptr;

// Copy-mode destinations joining an input that has been running for a while
// (so they start from the header cache), the status document through the
// session, a mode change, and the publisher leaving while armed.
TEST_F(RelayEndToEnd, CopyModesStatusAndModeChange) {
  ObsStandIn obs;
  auto publisher = start_obs(obs);
  const pid_t obs_pid = publisher.pid();
  ASSERT_TRUE(eventually([](const Json& d) { return state_of(d, 7) == "En pausa"; }, 3s));
  auto doc = status();
  EXPECT_EQ(doc["since"], doc["videoAt"]);
  EXPECT_FALSE(doc["signalLost"].get<bool>());

  std::this_thread::sleep_for(3s);  // key frames and headers have gone by
  context_->STATE.set("armed", true);
  std::vector<std::string> states0{state_of(status(), 0)};
  set_modes({{0, 1}, {1, 3}, {2, 5}, {3, 7}, {4, 9}});
  ASSERT_TRUE(eventually(
      [&](const Json& d) {
        auto s = state_of(d, 0);
        if (states0.empty() || states0.back() != s) states0.push_back(s);
        return all_live(d, {0, 1, 2, 3, 4});
      },
      20s))
      << status().dump();
  EXPECT_EQ(states0.front(), "En pausa");
  EXPECT_NE(std::find(states0.begin(), states0.end(), "Conectando"), states0.end());

  // Input measurements against what the stand-in sends.
  std::vector<double> rates, fps;
  std::uint64_t last_video_at = 0;
  int video_at_moves = 0;
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(1s);
    doc = status();
    rates.push_back(doc["inRate"].get<double>());
    fps.push_back(doc["inFps"].get<double>());
    if (doc["videoAt"].get<std::uint64_t>() != last_video_at) ++video_at_moves;
    last_video_at = doc["videoAt"].get<std::uint64_t>();
  }
  double mean_rate = 0, mean_fps = 0;
  for (auto r : rates) mean_rate += r / rates.size();
  for (auto f : fps) mean_fps += f / fps.size();
  const double sent_kbps = test_support::progress_kbps(progress_);
  EXPECT_NEAR(mean_rate, sent_kbps, sent_kbps * 0.05) << "stand-in sends " << sent_kbps;
  EXPECT_NEAR(mean_fps, obs.fps, obs.fps * 0.05);
  EXPECT_GE(video_at_moves, 7);
  EXPECT_TRUE(core::is_true(doc, "input"));
  EXPECT_GT(doc["videoAt"].get<std::uint64_t>(), doc["since"].get<std::uint64_t>());
  for (unsigned i = 0; i < 5; ++i) {
    auto e = port(doc, i);
    EXPECT_TRUE(doc["issue" + std::to_string(i)].is_null()) << i;
    EXPECT_GT(e["rate"].get<std::uint64_t>(), 100u) << i;
    EXPECT_TRUE(e["lost"].is_number_unsigned()) << i;
  }
  EXPECT_EQ(state_of(doc, 5), "En pausa");

  // What each destination receives.
  auto p0 = probe(0);
  EXPECT_EQ(p0.video_codec, "h264");
  EXPECT_EQ(p0.width, 640);
  EXPECT_EQ(p0.height, 360);
  EXPECT_EQ(p0.audio_codec, "aac");
  EXPECT_EQ(p0.channels, 2);
  auto p1 = probe(1);
  EXPECT_EQ(p1.width, 640);
  EXPECT_EQ(p1.audio_codec, "aac");
  EXPECT_EQ(p1.channels, 1);
  auto p4 = probe(4);
  EXPECT_EQ(p4.video_codec, "h264");
  EXPECT_EQ(p4.audio_codec, "");

  // Levels: left-only and right-only are told apart, and every port entry
  // shows the level its destination receives.
  std::map<unsigned, double> received;
  // Two rounds of 2 s, the four destinations at once; the lower peak counts.
  // On an overloaded machine a frame the relay drops (it drops rather than
  // block) makes the AAC decoder ring above the tone's peak for a moment.
  for (unsigned i = 0; i < 4; ++i) received[i] = 1000;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<double>> peaks;
    for (unsigned i = 0; i < 4; ++i) peaks.push_back(std::async(std::launch::async, received_peak_db, i));
    for (unsigned i = 0; i < 4; ++i) received[i] = std::min(received[i], peaks[i].get());
  }
  // Both sides as the peak over 2 s: the port entry holds the peak of the
  // last 100 ms block, so take the largest of 20 successive entries.
  std::map<unsigned, double> shown;
  for (unsigned i = 0; i < 4; ++i) shown[i] = -200;
  for (int tick = 0; tick < 20; ++tick) {
    auto snapshot = status();
    for (unsigned i = 0; i < 4; ++i) shown[i] = std::max(shown[i], port(snapshot, i).value("db", -200.0));
    std::this_thread::sleep_for(100ms);
  }
  for (unsigned i = 0; i < 4; ++i) {
    std::printf("destination %u: received peak %.1f dB, port db %.1f\n", i, received[i], shown[i]);
  }
  EXPECT_NEAR(received[0], -6.0, 1.0);
  EXPECT_NEAR(received[2], -6.0, 1.0);
  EXPECT_NEAR(received[3], -20.0, 1.0);
  doc = status();
  for (unsigned i = 0; i < 4; ++i) {
    auto e = port(doc, i);
    EXPECT_NEAR(shown[i], received[i], 1.0) << i;
    EXPECT_GT(e["levelAt"].get<std::uint64_t>(), 0u) << i;
    EXPECT_GT(e["audioAt"].get<std::uint64_t>(), 0u) << i;
  }
  // No audio: the level fields never advance.
  auto e4 = port(doc, 4);
  EXPECT_EQ(e4.value("audioAt", std::uint64_t{0}), 0u);
  EXPECT_EQ(e4.value("levelAt", std::uint64_t{0}), 0u);

  // No key anywhere in the status document.
  const auto text = status().dump();
  EXPECT_EQ(text.find(local_key), std::string::npos);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(text.find(destination_key(i)), std::string::npos) << i;

  // A mode change reconnects at once; the old attempt's FFmpeg processes are
  // gone within 1 s.
  const auto before = relay_ffmpegs(obs_pid);
  EXPECT_EQ(before.size(), 9u);  // five transforms, four meters
  set_modes({{0, 1}, {1, 1}, {2, 5}, {3, 7}, {4, 9}});
  const auto changed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([](const Json& d) { return state_of(d, 1) != "En directo"; }, 1s));
  auto still = relay_ffmpegs(obs_pid);
  std::set<pid_t> old_attempt;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000) - (std::chrono::steady_clock::now() - changed));
  auto after = relay_ffmpegs(obs_pid);
  int vanished = 0;
  for (auto p : before) vanished += after.count(p) == 0;
  EXPECT_EQ(vanished, 2);
  ASSERT_TRUE(eventually([](const Json& d) { return state_of(d, 1) == "En directo"; }, 15s));
  EXPECT_EQ(probe(1).channels, 2);

  // The publisher leaves while armed.
  const auto running = relay_ffmpegs(obs_pid);
  end_obs(publisher);
  EXPECT_TRUE(core::is_true(status(), "signalLost"));
  EXPECT_TRUE(gone_within(running, obs_pid, 1s));
}

// Vertical modes re-encode to 1080x1920; a small low-rate source keeps the
// encode cheap.
TEST_F(RelayEndToEnd, VerticalModes) {
  ObsStandIn obs;
  obs.width = 320;
  obs.height = 180;
  obs.fps = 10;
  obs.video_kbps = 400;
  auto publisher = start_obs(obs);
  set_modes({{5, 2}, {6, 10}});
  ASSERT_TRUE(eventually(
      [](const Json& d) {
        return all_live(d, {5, 6});
      },
      25s))
      << status().dump();
  auto p5 = probe(5);
  EXPECT_EQ(p5.video_codec, "h264");
  EXPECT_EQ(p5.width, 1080);
  EXPECT_EQ(p5.height, 1920);
  EXPECT_EQ(p5.audio_codec, "aac");
  EXPECT_EQ(p5.channels, 2);
  auto p6 = probe(6);
  EXPECT_EQ(p6.width, 1080);
  EXPECT_EQ(p6.height, 1920);
  EXPECT_EQ(p6.audio_codec, "");
  end_obs(publisher);
  EXPECT_FALSE(core::is_true(status(), "signalLost"));  // not armed
}

// A destination server that stops mid-stream: retries after 1, 2, 4 s, and
// live again within one backoff step after it is back.
TEST_F(RelayEndToEnd, DestinationStoppedMidStream) {
  auto publisher = start_obs(ObsStandIn{});
  set_modes({{0, 1}});
  ASSERT_TRUE(eventually([](const Json& d) { return all_live(d, {0}); }, 20s));
  const pid_t obs_pid = publisher.pid();
  const auto attempt = relay_ffmpegs(obs_pid);

  destinations_->stop();
  ASSERT_TRUE(eventually([](const Json& d) { return state_of(d, 0) == "Reconectando"; }, 5s));
  EXPECT_TRUE(gone_within(attempt, obs_pid, 1s));
  std::vector<std::uint64_t> reconnecting;
  std::uint64_t last_at = 0;
  ASSERT_TRUE(eventually(
      [&](const Json& d) {
        auto e = port(d, 0);
        if (state_of(d, 0) == "Reconectando" && e["at"].get<std::uint64_t>() != last_at) {
          last_at = e["at"].get<std::uint64_t>();
          reconnecting.push_back(last_at);
        }
        return reconnecting.size() >= 4;
      },
      12s));
  EXPECT_EQ(status()["issue0"], "Comprueba servidor y clave");
  const std::uint64_t expected[] = {1000, 2000, 4000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(reconnecting[i + 1] - reconnecting[i], expected[i]) << i;
    EXPECT_LE(reconnecting[i + 1] - reconnecting[i], expected[i] + 600) << i;  // loaded machine; far from doubling
  }

  destinations_->start();  // the next wait is 8 s
  EXPECT_TRUE(eventually([](const Json& d) { return all_live(d, {0}); }, 8s + 4s));
  EXPECT_TRUE(status()["issue0"].is_null());
  end_obs(publisher);
}

// A server that refuses the RTMP connect; one that refuses the publish (a
// wrong key) is told at once, not after 17 s as missing video; one that
// closes after the handshake; one that never answers TLS.
TEST_F(RelayEndToEnd, RejectedConnectAndPublish) {
  auto publisher = start_obs(ObsStandIn{});
  destinations_->stop();
  {
    test_support::RejectServer reject(destinations_->certificate(), destinations_->private_key());
    set_modes({{7, 1}});
    EXPECT_TRUE(eventually(
        [](const Json& d) { return d.value("issue7", Json()) == "Destino rechazado"; }, 8s))
        << status().dump();
    set_modes({});
  }
  {
    test_support::RejectServer reject(destinations_->certificate(), destinations_->private_key(),
                                      test_support::RejectServer::Refuse::publish);
    context_->STATE.set("issue6", nullptr);
    set_modes({{6, 1}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually(
        [](const Json& d) { return d.value("issue6", Json()) == "Comprueba servidor y clave"; },
        8s))
        << status().dump();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    set_modes({});
  }
  {
    test_support::RejectServer reject(destinations_->certificate(), destinations_->private_key(),
                                      test_support::RejectServer::Refuse::after_handshake);
    context_->STATE.set("issue5", nullptr);
    set_modes({{5, 1}});
    EXPECT_TRUE(eventually(
        [](const Json& d) { return d.value("issue5", Json()) == "Comprueba servidor y clave"; },
        8s))
        << status().dump();
    set_modes({});
  }
  {
    // The TLS check's own 6 s limit counts as missing video.
    test_support::RejectServer reject(destinations_->certificate(), destinations_->private_key(),
                                      test_support::RejectServer::Refuse::tls);
    context_->STATE.set("issue4", nullptr);
    set_modes({{4, 1}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually(
        [](const Json& d) { return d.value("issue4", Json()) == "Sin video de OBS"; }, 9s))
        << status().dump();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5900ms);
    set_modes({});
  }
  destinations_->start();
  end_obs(publisher);
}

// Audio only: the panel's stall rule fires after 3.5 s, and the attempt ends
// after 17 s without video, never having been "En directo".
TEST_F(RelayEndToEnd, AudioOnlyInput) {
  ObsStandIn obs;
  obs.video = false;
  auto publisher = start_obs(obs);
  const auto since = std::chrono::steady_clock::now();
  set_modes({{0, 1}});
  bool ever_live = false;
  EXPECT_TRUE(eventually([](const Json& d) { return core::is_true(d, "stalled"); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - since, 3400ms);
  EXPECT_TRUE(eventually(
      [&](const Json& d) {
        ever_live = ever_live || state_of(d, 0) == "En directo";
        return d.value("issue0", Json()) == "Sin video de OBS";
      },
      25s));
  EXPECT_FALSE(ever_live);
  EXPECT_GE(std::chrono::steady_clock::now() - since, 17s);
  EXPECT_EQ(status()["inFps"], 0.0);
  end_obs(publisher);
}

// Without FFmpeg beside the executable the transform fails as soon as the
// publish is accepted. Runs in a copy of this program in a folder of its
// own (see RelocatedRelay below), against the same nginx.
TEST_F(RelayEndToEnd, MissingFfmpeg) {
  EXPECT_TRUE(relay_test::relocated_test_passes("RelocatedRelay.MissingFfmpeg", std::nullopt));
}

TEST(RelocatedRelay, MissingFfmpeg) {
  if (!relay_test::relocated()) GTEST_SKIP() << "runs only in the relocated copy";
  vault::install(std::make_shared<vault::MemoryStore>());
  Json record = Json::array({RtmpDestinations::url(0), destination_key(0)});
  ASSERT_TRUE(vault::save(std::string(platforms::kDestinationTable[0].record), record.dump()));
  core::Context context;
  core::Runtime runtime(2);
  auto strand = asio::make_strand(runtime.executor());
  asio::ip::tcp::acceptor acceptor(strand, {asio::ip::address_v4::loopback(), 1937});
  auto listener = asio::co_spawn(strand, test_support::serve_ingest(context, acceptor, local_key),
                                 asio::use_future);
  const test_support::TempDir dir("relay-relocated");
  {
    auto publisher = ObsStandIn{}.start(1937, local_key, dir / "progress", dir / "obs.log");
    ASSERT_TRUE(eventually(
        context, [](const Json& d) { return core::is_true(d, "input"); }, 10s));
    set_modes(context, {{0, 1}});
    EXPECT_TRUE(eventually(
        context,
        [](const Json& d) { return d.value("issue0", Json()) == "Revisa H.264, AAC y FFmpeg"; },
        15s))
        << context.STATE.snapshot().dump();
    EXPECT_EQ(state_of(context.STATE.snapshot(), 0), "Reconectando");
    set_modes(context, {});
  }
  test_support::stop_listener(acceptor, listener);
}

}  // namespace
