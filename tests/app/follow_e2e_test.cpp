// Following OBS through build/relaydeck: the fake OBS's own Start / Stop
// Streaming (no request from us) with its real FFmpeg publisher on our
// ingest, nginx RTMPS destinations behind a verified TLS front. Private
// network namespace.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app_process.hpp"
#include "child_process.hpp"
#include "fake_obs.hpp"
#include "obs_standin.hpp"
#include "rtmp_destinations.hpp"
#include "stored_record.hpp"

namespace {

using app_test::AppProcess;
using app_test::is_true;
using app_test::Json;
using app_test::stored;
using test_support::RtmpDestinations;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kObsPassword = "obs-follow-Pa55word";
std::string destination_key(unsigned i) {
  return "follow-key-" + std::to_string(i) + "-2b8d";
}

// Two copies (no re-encode): horizontal with OBS's audio, horizontal without audio.
const std::array<int, 8> kModes{1, 0, 0, 0, 9, 0, 0, 0};

std::string state_of(const Json& doc, unsigned i) {
  if (!doc.is_object() || !doc.contains("ports") || !doc["ports"].is_object()) return "";
  auto e = doc["ports"].find(std::to_string(i));
  if (e == doc["ports"].end() || !e->is_object()) return "";
  return e->value("state", "");
}

bool both_live(const Json& s) {
  return state_of(s, 0) == "En directo" && state_of(s, 4) == "En directo";
}

Json plan(const std::string& action, std::array<int, 8> modes) {
  return Json{{"modes", modes}, {"action", action}, {"single", false}};
}

// Stays true for the whole of `d` (polled).
template <class Pred>
bool holds_for(const AppProcess& app, Pred pred, std::chrono::milliseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
    if (!pred(app.status())) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::uint64_t event_number(const Json& s) {
  if (!s.contains("followEvent") || !s["followEvent"].is_object()) return 0;
  return s["followEvent"].value("n", std::uint64_t{0});
}

class FollowObs : public ::testing::Test {
 protected:
  FollowObs() : dir_("follow-e2e"), destinations_(dir_ / "nginx"), obs_(options()) {}

  static fake_obs::Options options() {
    fake_obs::Options o;
    o.password = kObsPassword;
    return o;
  }

  // OBS pointed at our ingest, two destinations stored.
  void set_up(const AppProcess& app) {
    ASSERT_TRUE(app.wait_status([](const Json& s) { return is_true(s, "rtmp"); }));
    auto configured = app.call("configure", {{"i", 8}, {"url", ""}, {"key", kObsPassword}});
    ASSERT_EQ(configured.status, 200) << configured.body;
    for (unsigned i : {0u, 4u}) {
      auto r = app.call("configure",
                        {{"i", i}, {"url", RtmpDestinations::url(i)}, {"key", destination_key(i)}});
      ASSERT_EQ(r.status, 200) << i << " " << r.body;
    }
  }

  // OBS takes a moment to finish a stop before it can start again.
  void press_start_and_wait_input(const AppProcess& app) {
    const auto until = Clock::now() + 10s;
    bool pressed = false;
    while (!(pressed = obs_.press_start()) && Clock::now() < until)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(app.wait_status([](const Json& s) { return is_true(s, "input"); }, 15000))
        << app.status().dump();
  }

  void press_stop_and_wait_idle(const AppProcess& app) {
    ASSERT_TRUE(obs_.press_stop());
    ASSERT_TRUE(app.wait_status(
        [](const Json& s) { return !is_true(s, "input") && !is_true(s, "armed"); }, 15000))
        << app.status().dump();
  }

  app_test::TempDir dir_;
  RtmpDestinations destinations_;
  fake_obs::FakeObs obs_;
};

TEST_F(FollowObs, StartsAndStopsWithObsAndTheShowSurvivesAReconnect) {
  const fs::path data = dir_ / "data";
  {
    AppProcess app(data, dir_ / "run1");
    set_up(app);

    // Following is off by default: a panel start works as ever and is remembered.
    EXPECT_FALSE(is_true(app.status(), "follow"));
    auto started = app.call("plan", plan("start", kModes));
    ASSERT_EQ(started.status, 200) << started.body;
    ASSERT_TRUE(app.wait_status(both_live, 60000)) << app.status().dump();
    EXPECT_EQ(app.status()["followChoice"], (Json{{"modes", kModes}, {"single", false}}));
    ASSERT_EQ(app.call("plan", plan("stop", {})).status,
              200);  // we started OBS: it is told to stop
    ASSERT_TRUE(app.wait_status([](const Json& s) { return !is_true(s, "input"); }, 15000));

    // Off, OBS's own start changes nothing.
    press_start_and_wait_input(app);
    EXPECT_TRUE(holds_for(
        app, [](const Json& s) { return !is_true(s, "armed"); }, 3s));
    press_stop_and_wait_idle(app);

    // On: OBS's start arms the remembered choice, OBS is not asked to start.
    auto on = app.call("configure", {{"i", 8}, {"follow", true}});
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_TRUE(app.wait_status(
        [](const Json& s) { return is_true(s, "follow") && is_true(s, "followObs"); }));
    obs_.clear_requests();
    const auto pressed = Clock::now();
    ASSERT_TRUE(obs_.press_start());
    ASSERT_TRUE(app.wait_status(
        [](const Json& s) {
          return state_of(s, 0) == "En directo" || state_of(s, 4) == "En directo";
        },
        60000))
        << app.status().dump();
    const auto first_live =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    ASSERT_TRUE(app.wait_status(both_live, 30000)) << app.status().dump();
    std::cout << "OBS start -> first destination live: " << first_live.count() << " ms\n";
    Json doc = app.status();
    EXPECT_TRUE(is_true(doc, "armed"));
    EXPECT_EQ(doc["followEvent"].value("kind", ""), "start");
    EXPECT_EQ(doc["followEvent"].value("destinations", 0), 2);
    for (const auto& r : obs_.requests()) EXPECT_NE(r, "StartStream");

    // The RTMP connection breaks and OBS brings it back: no OBS stop, so the show goes on.
    const auto before = event_number(app.status());
    ASSERT_TRUE(obs_.break_stream(1500ms));
    EXPECT_TRUE(app.wait_status([](const Json& s) { return !is_true(s, "input"); }, 10000));
    ASSERT_TRUE(app.wait_status(both_live, 60000)) << app.status().dump();
    doc = app.status();
    EXPECT_TRUE(is_true(doc, "armed"));
    EXPECT_EQ(event_number(doc), before);

    // OBS stops: the destinations stop.
    press_stop_and_wait_idle(app);
    doc = app.status();
    EXPECT_EQ(doc["followEvent"].value("kind", ""), "stop");
    EXPECT_EQ(doc["ports"], Json::object());

    // A panel stop while OBS streams stays stopped until OBS stops and starts again.
    press_start_and_wait_input(app);
    ASSERT_TRUE(app.wait_status([](const Json& s) { return is_true(s, "armed"); }, 30000));
    ASSERT_EQ(app.call("plan", plan("stop", {})).status, 200);
    EXPECT_TRUE(app.wait_status([](const Json& s) { return is_true(s, "followHeld"); }));
    EXPECT_TRUE(holds_for(
        app, [](const Json& s) { return !is_true(s, "armed") && is_true(s, "input"); }, 3s));
    EXPECT_TRUE(obs_.stream_active());  // a stop from the panel leaves OBS, which it did not start,
                                        // streaming
    press_stop_and_wait_idle(app);
    EXPECT_TRUE(app.wait_status([](const Json& s) { return !is_true(s, "followHeld"); }));
    EXPECT_EQ(app.stop(), 0);
  }

  // A restart keeps the setting and the choice.
  {
    AppProcess app(data, dir_ / "run2");
    ASSERT_TRUE(app.wait_status([](const Json& s) { return is_true(s, "followObs"); }));
    Json doc = app.status();
    EXPECT_TRUE(is_true(doc, "follow"));
    EXPECT_EQ(doc["followChoice"], (Json{{"modes", kModes}, {"single", false}}));
    press_start_and_wait_input(app);
    ASSERT_TRUE(app.wait_status(both_live, 60000)) << app.status().dump();
    press_stop_and_wait_idle(app);

    // Without obs-websocket following sees nothing, and an ingest alone arms nothing.
    obs_.set_auth(true, "another-password");
    obs_.drop_all();
    ASSERT_TRUE(app.wait_status([](const Json& s) { return !is_true(s, "followObs"); }));
    test_support::ObsStandIn standin;
    auto publisher =
        standin.start(1935, stored(data, "local"), dir_ / "progress", dir_ / "standin.log");
    ASSERT_TRUE(app.wait_status([](const Json& s) { return is_true(s, "input"); }, 15000));
    EXPECT_TRUE(holds_for(
        app, [](const Json& s) { return !is_true(s, "armed"); }, 3s));
    EXPECT_EQ(app.stop(), 0);
    for (const std::string& secret : {kObsPassword, destination_key(0), destination_key(4)}) {
      EXPECT_EQ(app.stdout_text().find(secret), std::string::npos);
      EXPECT_EQ(app.stderr_text().find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(stored(data, "follow"), "on");
}

}  // namespace
