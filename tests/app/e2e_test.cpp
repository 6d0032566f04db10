// The whole road, driven only through the browser bridge of build/relaydeck:
// the fake OBS (obs-websocket 5, real FFmpeg publisher) streams into our
// ingest, eight nginx-rtmp destinations behind a verified TLS front receive
// what the plan selects, ffprobe tells what arrived. Private network namespace.
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app_process.hpp"
#include "child_process.hpp"
#include "destination_layout.hpp"
#include "eventually.hpp"
#include "fake_obs.hpp"
#include "rtmp_destinations.hpp"
#include "stored_record.hpp"

namespace {

using app_test::AppProcess;
using app_test::Json;
using app_test::stored;
using test_support::RtmpDestinations;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kObsPassword = "obs-e2e-Pa55word";
std::string destination_key(unsigned i) { return "live-key-" + std::to_string(i) + "-7f3e9c1d"; }

using app_test::expected;
using app_test::Layout;
using app_test::state_of;

Layout probe(unsigned i) { return app_test::probe(RtmpDestinations::play_url(i, destination_key(i))); }

// The conditions run ffprobe, so they are polled gently.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit) {
  return test_support::eventually(pred, limit, 100ms);
}

Json plan(const std::string& action, std::array<int, 8> modes) {
  return Json{{"modes", modes}, {"action", action}, {"single", false}};
}

void expect_no_secrets(const AppProcess& app, const std::string& local_key) {
  const std::string out = app.stdout_text(), err = app.stderr_text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one panel line only";
  EXPECT_EQ(err.find(app.token()), std::string::npos);
  for (const std::string& secret : {kObsPassword, local_key}) {
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(err.find(secret), std::string::npos);
  }
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(out.find(destination_key(i)), std::string::npos);
    EXPECT_EQ(err.find(destination_key(i)), std::string::npos);
  }
}

TEST(EndToEnd, WholeRoadThroughTheBridge) {
  const app_test::TempDir dir("e2e");
  const fs::path data = dir / "data";
  RtmpDestinations destinations(dir / "nginx");  // trusted through SSL_CERT_FILE, inherited by the app
  fake_obs::Options obs_options;
  obs_options.password = kObsPassword;
  fake_obs::FakeObs obs(obs_options);

  std::string local_key;
  {
    AppProcess app(data, dir / "run1");
    ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));

    // OBS first: its stream service now points at our ingest.
    auto configured = app.call("configure", {{"i", 8}, {"url", ""}, {"key", kObsPassword}});
    ASSERT_EQ(configured.status, 200) << configured.body;
    const Json service = obs.stream_service();
    EXPECT_EQ(service["streamServiceSettings"].value("server", ""), "rtmp://127.0.0.1:1935/live");
    ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "obs"); }));

    for (unsigned i = 0; i < 8; ++i) {
      auto r = app.call("configure", {{"i", i}, {"url", RtmpDestinations::url(i) + "/"}, {"key", " " + destination_key(i)}});
      ASSERT_EQ(r.status, 200) << i << " " << r.body;
    }

    // Start with every audio treatment and both pictures in use, but only two
    // vertical re-encodes (each costs most of a core), so a 2-core machine keeps up.
    const std::array<int, 8> modes{1, 2, 3, 5, 7, 9, 1, 10};
    auto started = app.call("plan", plan("start", modes));
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_TRUE(app_test::is_true(app.status(), "armed"));
    ASSERT_TRUE(app.wait_status(
        [](const Json& s) {
          for (unsigned i = 0; i < 8; ++i)
            if (state_of(s, i) != "En directo") return false;
          return true;
        },
        60000))
        << app.status().dump();
    for (unsigned i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      // A loaded machine (sanitizer build) may need more than one ffprobe
      // window before a re-encoded output's first key frame arrives.
      Layout seen;
      EXPECT_TRUE(eventually([&] { return (seen = probe(i)) == expected(static_cast<std::uint8_t>(modes[i])); }, 20s))
          << seen << " instead of " << expected(static_cast<std::uint8_t>(modes[i]));
    }

    // Update: 7 off, 0 from original audio to the mono mix.
    const std::array<int, 8> updated{3, 2, 3, 5, 7, 9, 1, 0};
    auto changed = app.call("plan", plan("update", updated));
    ASSERT_EQ(changed.status, 200) << changed.body << " " << app.status().dump() << " entries: " << [&] {
      std::string names;
      for (auto& e : fs::directory_iterator(data / "com.relaydeck.studio")) names += e.path().filename().string() + " ";
      return names;
    }();
    EXPECT_TRUE(app.wait_status([](const Json& s) { return state_of(s, 7) != "En directo"; }, 20000));
    EXPECT_TRUE(eventually([] { return probe(0) == expected(3); }, 40s)) << probe(0);
    EXPECT_EQ(state_of(app.status(), 1), "En directo");

    // Stop: the outputs end and OBS, which we started, is asked to stop.
    auto stopped = app.call("plan", plan("stop", {}));
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_FALSE(app_test::is_true(app.status(), "armed"));
    auto requests = obs.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "StartStream"), requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), "StopStream"), requests.end());
    EXPECT_TRUE(eventually([&] { return !obs.stream_active(); }, 10s));
    EXPECT_TRUE(app.wait_status(
        [](const Json& s) { return !app_test::is_true(s, "input") && s["ports"] == Json::object(); }, 15000));
    EXPECT_FALSE(app_test::is_true(app.status(), "signalLost"));  // stopped on purpose

    EXPECT_EQ(app.stop(), 0);
    local_key = stored(data, "local");
    ASSERT_EQ(local_key.size(), 32u);
    EXPECT_TRUE(stored(data, "custom") == Json::array({RtmpDestinations::url(7), destination_key(7)}).dump());
    EXPECT_TRUE(stored(data, "obs") == kObsPassword);
    expect_no_secrets(app, local_key);
  }

  // A restart keeps the local key and the destinations.
  {
    AppProcess app(data, dir / "run2");
    ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
    auto started = app.call("plan", plan("start", {0, 0, 0, 0, 2, 0, 0, 0}));
    ASSERT_EQ(started.status, 200) << started.body;  // destination 4 loaded and checked again
    EXPECT_TRUE(app.wait_status([](const Json& s) { return state_of(s, 4) == "En directo"; }, 60000));
    EXPECT_EQ(app.call("plan", plan("stop", {})).status, 200);
    EXPECT_EQ(app.stop(), 0);
    EXPECT_TRUE(stored(data, "local") == local_key);
    expect_no_secrets(app, local_key);
  }
}

}  // namespace
