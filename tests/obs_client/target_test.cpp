// Stream target, stream start/stop and audio track against the fake OBS.
#include <gtest/gtest.h>

#include "fake_obs.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_test_support.hpp"

namespace {

using fake_obs::FakeObs;
using obs_client::Json;
using namespace obs_test;
using Requests = std::vector<std::string>;

// Has the same four fields as kLocal and differs from it in key and server alone, so where a table
// swaps one for the other, those two values decide between a refusal and a go-ahead.
const Json kForeign = {{"bwtest", false}, {"key", "live_foreign_key"}, {"server", "rtmp://live.example.net/app"}, {"use_auth", false}};
const Json kLocal = {{"bwtest", false}, {"key", kLocalKey}, {"server", "rtmp://127.0.0.1:1935/live"}, {"use_auth", false}};

// Folds success and failure into one string, so a table row can hold either "ok" or an error code,
// and a mismatch prints the code that came back. The value of a Result is dropped; tests that need
// it look at the Result itself.
std::string code_of(const core::Status& s) { return s ? "ok" : s.error(); }
template <class T>
std::string code_of(const core::Result<T>& r) { return r ? "ok" : r.error(); }

// Yields a bool, so a failed expectation prints true or false and not the password. A vault
// without an entry gives false, the same as a different password.
bool password_stored_is(const std::string& expected) {
  auto stored = vault::get("obs");
  return stored && *stored == expected;
}

// GoogleTest builds a new fixture for each TEST_F, so the fake and the status document start fresh
// there, but the rows of a table inside one test share them and have to be reset by hand. SetUp
// stores the local key and no OBS password; tests whose command has to connect call store_password
// first.
class Target : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault has to be replaced before the key is stored, or the key would go into the old
    // vault and be missing from the new one.
    store_ = fresh_vault();
    store_local_key();
  }

  // Track 0 reads the current track, 1 to 6 set that track and read it back, and a higher number
  // is refused as INPUT.
  core::Answer track_command(std::uint8_t track) {
    return run(obs_client::obs_track_command(state_, {track}));
  }

  std::shared_ptr<vault::MemoryStore> store_;
  FakeObs obs_{{.password = kPassword}};
  // This test's status document: nothing armed, no input.
  core::StatusDocument state_;
};

// --- configure ---------------------------------------------------------------

TEST_F(Target, ConfigurePointsObsAtTheLocalIngestThenStoresThePassword) {
  EXPECT_EQ(code_of(run(obs_client::configure(state_, kPassword))), "ok");
  const Json service = obs_.stream_service();
  EXPECT_EQ(service["streamServiceType"], "rtmp_custom");
  EXPECT_EQ(service["streamServiceSettings"]["server"], "rtmp://127.0.0.1:1935/live");
  EXPECT_TRUE(service["streamServiceSettings"]["key"] == kLocalKey);  // a key is never printed
  EXPECT_EQ(service["streamServiceSettings"]["use_auth"], false);
  EXPECT_TRUE(password_stored_is(kPassword));
  // The order counts: the stream state is asked before anything changes, and the service is read
  // back after the write, which is how an OBS that kept its old service gets noticed.
  EXPECT_EQ(obs_.requests(), (Requests{"GetStreamStatus", "SetStreamServiceSettings", "GetStreamServiceSettings"}));
}

// Each row makes configure fail in one way, and its request list shows how far it got: an empty
// list means it gave up before the first request, three entries mean it failed on the read-back.
// Whatever the step, no password may be left in the vault.
TEST_F(Target, ConfigureFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeObs&, vault::MemoryStore&)> arrange;
    const char* password;
    const char* expected;
    Requests requests;
  } cases[] = {
      {"wrong password", [](FakeObs&, vault::MemoryStore&) {}, "wrong", "OBS", {}},
      {"armed",
       [this](FakeObs&, vault::MemoryStore&) { state_.set("armed", true); },
       kPassword,
       "ACTIVE",
       {}},
      {"streaming",
       [](FakeObs& o, vault::MemoryStore&) { o.simulate_stream(true, 10); },
       kPassword,
       "ACTIVE",
       {"GetStreamStatus"}},
      {"stream state unknown",
       [](FakeObs& o, vault::MemoryStore&) {
         // A null state is not taken as idle: configure answers ACTIVE, as for a running stream,
         // and does not go on to change the service.
         o.patch_response("GetStreamStatus", {{"outputActive", nullptr}});
       },
       kPassword,
       "ACTIVE",
       {"GetStreamStatus"}},
      {"OBS keeps another service",
       [](FakeObs& o, vault::MemoryStore&) {
         // The set request is answered as a success but the fake holds on to kForeign, so the
         // mismatch shows up in the read-back and gives TARGET. A refused set, in the next row,
         // ends one request earlier with OBS_REQUEST.
         o.set_stream_service("rtmp_custom", kForeign);
         o.keep_stream_service(true);
       },
       kPassword,
       "TARGET",
       {"GetStreamStatus", "SetStreamServiceSettings", "GetStreamServiceSettings"}},
      {"service refused",
       [](FakeObs& o, vault::MemoryStore&) {
         o.set_rule("SetStreamServiceSettings", {.refuse_code = 400});
       },
       kPassword,
       "OBS_REQUEST",
       {"GetStreamStatus", "SetStreamServiceSettings"}},
      {"no local key",
       [](FakeObs&, vault::MemoryStore&) { (void)0; },
       kPassword,
       "EMPTY",
       {"GetStreamStatus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = fresh_vault();
    // The row without a key is arranged here, by its name, and its arrange function does nothing.
    // Its request list ends at GetStreamStatus, so the missing key is noticed after the stream
    // check and before OBS is changed.
    if (std::string(c.name) != "no local key") store_local_key();
    // Undo what earlier rows set, before arrange runs. An armed flag left over from the second
    // row, for example, would turn each later row into ACTIVE with no requests.
    state_.set("armed", false);
    obs_.clear_rules();
    obs_.keep_stream_service(false);
    obs_.simulate_stream(false, 0);
    obs_.set_stream_service("rtmp_custom", kForeign);
    obs_.clear_requests();
    c.arrange(obs_, *store);
    EXPECT_EQ(code_of(run(obs_client::configure(state_, c.password))), c.expected);
    EXPECT_EQ(obs_.requests(), c.requests);
    EXPECT_EQ(code_of(vault::get("obs")), "EMPTY");  // the password was not stored
  }
}

TEST_F(Target, ConfigureTriesTheTypedPasswordNotTheStoredOne) {
  store_password("an older password");
  EXPECT_EQ(code_of(run(obs_client::configure(state_, kPassword))), "ok");
  EXPECT_TRUE(password_stored_is(kPassword));
  EXPECT_TRUE(key(state_, "obsProblem").is_null());
  // The fake still expects kPassword, so typing the older one fails now, and the failed attempt
  // must leave the stored password as it was.
  EXPECT_EQ(code_of(run(obs_client::configure(state_, "an older password"))), "OBS");
  EXPECT_EQ(key(state_, "obsProblem"), "OBS_PASSWORD");  // why, beside the code
  EXPECT_TRUE(password_stored_is(kPassword));
}

// The right password is not enough: when OBS asks for no authentication, configure answers AUTH
// instead of "ok".
TEST_F(Target, ConfigureWithAuthenticationOffIsAuth) {
  obs_.set_auth(false, "");
  EXPECT_EQ(code_of(run(obs_client::configure(state_, kPassword))), "AUTH");
}

// --- command -----------------------------------------------------------------

TEST_F(Target, StreamCommands) {
  struct Case {
    const char* name;
    const char* action;
    bool streaming;
    const Json* service;
    const char* expected;
    // The stream state is asked first and settles the rows that need no more: a stop when idle is
    // "ok", a start while active is ACTIVE. Otherwise the service is read, and the action itself
    // is sent just when that service is the local one.
    Requests requests;
    // Compared for StopStream rows alone. After a successful start the publisher comes and goes in
    // its own time, so the false in that row is not checked.
    bool streaming_after;
  } cases[] = {
      {"stop when not streaming touches nothing", "StopStream", false, &kForeign, "ok", {"GetStreamStatus"}, false},
      {"stop a foreign stream", "StopStream", true, &kForeign, "TARGET", {"GetStreamStatus", "GetStreamServiceSettings"}, true},
      {"stop the local stream", "StopStream", true, &kLocal, "ok",
       {"GetStreamStatus", "GetStreamServiceSettings", "StopStream"}, false},
      {"start while streaming", "StartStream", true, &kLocal, "ACTIVE", {"GetStreamStatus"}, true},
      {"start towards a foreign service", "StartStream", false, &kForeign, "TARGET",
       {"GetStreamStatus", "GetStreamServiceSettings"}, false},
      {"start towards the local ingest", "StartStream", false, &kLocal, "ok",
       {"GetStreamStatus", "GetStreamServiceSettings", "StartStream"}, false},
  };
  store_password();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_.simulate_stream(c.streaming, 1000);
    obs_.set_stream_service("rtmp_custom", *c.service);
    obs_.clear_requests();
    EXPECT_EQ(code_of(run(obs_client::command(state_, c.action))), c.expected);
    EXPECT_EQ(obs_.requests(), c.requests);
    if (std::string(c.action) == "StopStream") {
      // Polled, because the stream may end a little after the command has been answered.
      EXPECT_TRUE(eventually([&] { return obs_.stream_active() == c.streaming_after; }, std::chrono::seconds(3)));
    }
    EXPECT_TRUE(obs_.stream_service()["streamServiceSettings"] == *c.service);  // holds a stream key
    // A started publisher has nothing to publish to here; let the fake settle.
    EXPECT_TRUE(eventually([&] { return obs_.publisher_pid() == -1; }, std::chrono::seconds(3)));
  }
}

TEST_F(Target, StreamCommandFailures) {
  store_password();
  obs_.set_stream_service("rtmp_custom", kLocal);
  EXPECT_EQ(code_of(run(obs_client::command(state_, "ToggleStream"))), "INPUT");
  // This has to come before the commands that connect, as the count is a running total; zero shows
  // that an unknown action is refused before OBS is contacted.
  EXPECT_EQ(obs_.connections_accepted(), 0);

  // A state that is not a boolean is an OBS_REQUEST error here, whereas configure treats an
  // unknown state as ACTIVE.
  obs_.patch_response("GetStreamStatus", {{"outputActive", "yes"}});
  EXPECT_EQ(code_of(run(obs_client::command(state_, "StopStream"))), "OBS_REQUEST");
  obs_.clear_rules();

  obs_.set_rule("StartStream", {.refuse_code = 500});
  EXPECT_EQ(code_of(run(obs_client::command(state_, "StartStream"))), "OBS_REQUEST");
  obs_.clear_rules();

  obs_.simulate_stream(true, 5);
  // A new vault drops the local key and the password together. Putting the password back leaves
  // the key as the one thing missing, and the running stream must survive the failed stop.
  fresh_vault();
  store_password();
  EXPECT_EQ(code_of(run(obs_client::command(state_, "StopStream"))), "EMPTY");  // no local key
  EXPECT_TRUE(obs_.stream_active());

  fresh_vault();
  // Earlier commands have already connected, so the count is compared with its value just before
  // the call and not with zero.
  const int before = obs_.connections_accepted();
  EXPECT_EQ(code_of(run(obs_client::command(state_, "StopStream"))), "EMPTY");  // no password
  EXPECT_EQ(obs_.connections_accepted(), before);
}

// --- obs_track -----------------------------------------------------------------

TEST_F(Target, TrackAboveSixIsInputWithoutContactingObs) {
  store_password();
  // 7 is the first number above the range and 255 the largest the eight-bit parameter can carry.
  for (int track : {7, 8, 255}) {
    EXPECT_EQ(code_of(track_command(static_cast<std::uint8_t>(track))), "INPUT");
  }
  EXPECT_EQ(obs_.connections_accepted(), 0);
}

TEST_F(Target, TrackReads) {
  store_password();
  struct Case {
    const char* name;
    // A null stands for a value the profile does not have. The set value wins over the default,
    // and the default steps in when the value is null: mode null with default "Advanced" and track
    // "2" reads as 2.
    Json mode, mode_default, track, track_default;
    const char* expected;  // a number or a code
  } cases[] = {
      {"advanced, track 1", "Advanced", "Simple", "1", "1", "1"},
      {"upper case mode", "ADVANCED", "Simple", "4", "1", "4"},
      {"lower case mode", "advanced", "Simple", "6", "1", "6"},
      {"simple mode", "Simple", "Simple", "1", "1", "ADVANCED"},
      {"mode only by default", nullptr, "Advanced", "2", "1", "2"},
      {"no mode at all", nullptr, nullptr, "2", "1", "ADVANCED"},
      {"track only by default", "Advanced", "Simple", nullptr, "3", "3"},
      {"track with plus", "Advanced", "Simple", "+5", "1", "5"},
      {"track 0", "Advanced", "Simple", "0", "1", "OBS_REQUEST"},
      {"track 7", "Advanced", "Simple", "7", "1", "OBS_REQUEST"},
      {"track empty", "Advanced", "Simple", "", "1", "OBS_REQUEST"},
      {"track missing", "Advanced", "Simple", nullptr, nullptr, "OBS_REQUEST"},
      {"track not a number", "Advanced", "Simple", "two", "1", "OBS_REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_.set_profile_parameter("Output", "Mode", c.mode, c.mode_default);
    obs_.set_profile_parameter("AdvOut", "TrackIndex", c.track, c.track_default);
    auto answer = track_command(0);
    if (answer) {
      // The profile holds text but the answer must be a number: "+5" comes back as 5, which dumps
      // without quotes or sign.
      EXPECT_TRUE(answer->is_number_unsigned());
      EXPECT_EQ(answer->dump(), c.expected);
    } else {
      EXPECT_EQ(answer.error(), c.expected);
    }
  }
}

TEST_F(Target, TrackReadIsAllowedWhileArmedOrStreaming) {
  store_password();
  obs_.set_profile_parameter("AdvOut", "TrackIndex", "2", "1");
  state_.set("armed", true);
  state_.set("input", true);
  // Together with the armed and input flags above and the recording below, this sets at once four
  // conditions that each refuse a change in TrackChangeRefusals.
  obs_.simulate_stream(true, 1);
  obs_.set_recording(true);
  auto answer = track_command(0);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json(2));
}

TEST_F(Target, TrackChangeIsSetAndReadBack) {
  store_password();
  for (int track = 1; track <= 6; ++track) {
    auto answer = track_command(static_cast<std::uint8_t>(track));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, Json(track));
    EXPECT_EQ(obs_.profile_parameter("AdvOut", "TrackIndex"), std::to_string(track));
  }
  EXPECT_EQ(obs_.requests().back(), "GetProfileParameter");
  // The last message is the read-back, so the one before it is the set request of the final round.
  // It carries the track as the text "6", not as a number.
  const Json set = Json::parse(obs_.received()[obs_.received().size() - 2]);
  EXPECT_EQ(set["d"]["requestData"],
            Json::parse(R"({"parameterCategory":"AdvOut","parameterName":"TrackIndex","parameterValue":"6"})"));
}

TEST_F(Target, TrackChangeRefusals) {
  store_password();
  struct Case {
    const char* name;
    std::function<void(FakeObs&)> arrange;
    const char* expected;
  } cases[] = {
      {"armed", [this](FakeObs&) { state_.set("armed", true); }, "ACTIVE"},
      {"publisher live", [this](FakeObs&) { state_.set("input", true); }, "ACTIVE"},
      {"OBS streaming", [](FakeObs& o) { o.simulate_stream(true, 1); }, "ACTIVE"},
      {"OBS recording", [](FakeObs& o) { o.set_recording(true); }, "ACTIVE"},
      {"record state unknown",
       [](FakeObs& o) {
         // An unknown recording state counts as recording, so the change is refused.
         o.patch_response("GetRecordStatus", {{"outputActive", nullptr}});
       },
       "ACTIVE"},
      {"simple mode",
       [](FakeObs& o) { o.set_profile_parameter("Output", "Mode", "Simple", "Simple"); },
       "ADVANCED"},
      {"set refused", [](FakeObs& o) { o.set_rule("SetProfileParameter", {.refuse_code = 400}); },
       "OBS_REQUEST"},
      {"OBS keeps another track",
       [](FakeObs& o) { o.set_rule("SetProfileParameter", {.ignore = true}); }, "OBS_REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Flags, rules and profile all go back to a state in which the change would succeed, so the
    // arranged condition alone explains the refusal.
    state_.set("armed", false);
    state_.set("input", false);
    obs_.simulate_stream(false, 0);
    obs_.set_recording(false);
    obs_.clear_rules();
    obs_.set_profile_parameter("Output", "Mode", "Advanced", "Simple");
    obs_.set_profile_parameter("AdvOut", "TrackIndex", "1", "1");
    c.arrange(obs_);
    // Asking for 4 while the profile holds 1 makes an unwanted change visible in the next check.
    // It also exposes the ignored set: the read-back gives 1 instead of 4, hence OBS_REQUEST.
    EXPECT_EQ(code_of(track_command(4)), c.expected);
    EXPECT_EQ(obs_.profile_parameter("AdvOut", "TrackIndex"), "1");
  }
}

TEST_F(Target, TrackWithoutPassword) { EXPECT_EQ(code_of(track_command(0)), "EMPTY"); }

}  // namespace
