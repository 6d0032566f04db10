// The obs-websocket session against the fake OBS: identification, reading,
// requests and the events consumed while a request waits.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <iostream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "fake_obs.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_test_support.hpp"

namespace {

using fake_obs::FakeObs;
using fake_obs::Frame;
using obs_client::Json;
using namespace obs_test;

// GoogleTest builds a new fixture for each test, so the status document starts afresh, while the
// vault is shared by the process and has to be replaced in SetUp.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = fresh_vault();
    store_password();
  }

  // Opens a connection for this one request and drops it when the coroutine ends. A failed connect
  // returns its own code, so the caller cannot tell from the result which step failed.
  core::Result<Json> connect_and_request(std::string type, Json data = Json::object()) {
    // The coroutine uses the lambda's captures, so the lambda must outlive it. It does: the
    // temporary lives until run() has returned.
    return run([&]() -> core::Task<core::Result<Json>> {
      auto conn = co_await obs_client::connect(state_);
      if (!conn) co_return conn.take_error();
      co_return co_await obs_client::request(*conn, type, data);
    }());
  }

  // The connection is dropped on return, so the fake may see it close a little later.
  std::string connect_code() {
    auto conn = run(obs_client::connect(state_));
    return conn ? std::string("connected") : conn.error();
  }

  // The store SetUp installed. Once a test calls fresh_vault() again, faults set here no longer
  // reach the vault.
  std::shared_ptr<vault::MemoryStore> store_;
  // This test's status document; it outlives every connection opened with it.
  core::StatusDocument state_;
};

TEST_F(Session, IdentificationOutcomes) {
  struct Case {
    const char* name;
    bool auth;
    const char* server_password;
    const char* stored;  // null: nothing stored
    const char* expected;
    // Zero shows that the vault is read before a connection is tried.
    int connections;
    const char* problem;  // `obsProblem` afterwards; null: JSON null
    int rpc_version = 1;  // the only one the OBS speaks
  } cases[] = {
      {"correct password", true, kPassword, kPassword, "connected", 1, nullptr},
      // OBS closes with 4009 "Authentication failed."
      {"wrong password", true, kPassword, "not the password", "OBS", 1, "OBS_PASSWORD"},
      {"authentication off", false, "", kPassword, "AUTH", 1, "AUTH"},
      // OBS was not asked, so nothing new is known about it.
      {"nothing stored", true, kPassword, nullptr, "EMPTY", 0, "left as it was"},
      {"empty password is still tried", true, kPassword, "", "OBS", 1, "OBS_PASSWORD"},
      // OBS closes with 4010: it does not speak the RPC version we ask for.
      {"only a newer rpcVersion", true, kPassword, kPassword, "OBS", 1, "OBS_VERSION", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the password of the previous case, which "nothing stored" depends on.
    fresh_vault();
    if (c.stored) store_password(c.stored);
    // A new fake for each case also starts its connection count at zero.
    FakeObs obs({.auth = c.auth, .password = c.server_password, .rpc_version = c.rpc_version});
    state_.set("obsProblem", "left as it was");  // each attempt on OBS writes its own
    EXPECT_EQ(connect_code(), c.expected);
    EXPECT_EQ(obs.connections_accepted(), c.connections);
    // key() gives null for an absent member as well as for a null one.
    EXPECT_EQ(key(state_, "obsProblem"), c.problem ? Json(c.problem) : Json(nullptr));
  }
}

// Nothing accepts on 4455: the code stays "OBS", the reason goes beside it.
TEST_F(Session, NothingListeningIsObs) {
  // No fake is created in this test, so the connection is refused.
  EXPECT_EQ(connect_code(), "OBS");
  EXPECT_EQ(key(state_, "obsProblem"), "OBS_PORT");
}

// Something else holds the port (it accepts TCP but speaks no WebSocket):
// nothing more is known than that OBS cannot be reached there.
TEST_F(Session, AnotherServerOnThePortIsObs) {
  boost::asio::io_context io;
  // Listens before the thread starts, so the client can connect even if accept() has not been
  // reached yet.
  boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::make_address("127.0.0.1"), 4455});
  std::thread answer([&] {
    auto peer = other.accept();
    const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    // Errors are collected here because an exception leaving the thread would end the whole test
    // program.
    boost::system::error_code ignored;
    std::array<char, 1024> request{};
    peer.read_some(boost::asio::buffer(request), ignored);
    boost::asio::write(peer, boost::asio::buffer(reply), ignored);
  });
  // Has to come before the join: this connection is what lets accept() return.
  EXPECT_EQ(connect_code(), "OBS");
  EXPECT_EQ(key(state_, "obsProblem"), "OBS");
  answer.join();
}

// Every operation that opens a connection keeps its plain code and leaves
// why beside it; the next identification clears it.
TEST_F(Session, EveryOperationLeavesWhyItCouldNotConnect) {
  // With this one password the rows differ only in the fake: one expecting kPassword refuses it,
  // while one expecting the same text gets as far as the version check.
  const char* const typed = "not the password";  // configure's, the others' stored
  auto code = [](const auto& r) { return r ? std::string("ok") : r.error(); };
  const std::pair<const char*, std::function<std::string()>> operations[] = {
      {"configure", [&] { return code(run(obs_client::configure(state_, typed))); }},
      {"StartStream", [&] { return code(run(obs_client::command(state_, "StartStream"))); }},
      {"StopStream", [&] { return code(run(obs_client::command(state_, "StopStream"))); }},
      {"obs_track", [&] { return code(run(obs_client::obs_track(state_, 0))); }},
  };
  struct Why {
    const char* name;
    std::optional<fake_obs::Options> obs;  // none: nothing listens on 4455
    const char* problem;
  } whys[] = {
      {"nothing on 4455", std::nullopt, "OBS_PORT"},
      {"password refused", fake_obs::Options{.password = kPassword}, "OBS_PASSWORD"},
      {"rpcVersion refused", fake_obs::Options{.password = typed, .rpc_version = 2}, "OBS_VERSION"},
  };
  store_password(typed);
  for (const auto& why : whys) {
    // Destroyed at the end of each row, which frees port 4455 for the next fake.
    std::unique_ptr<FakeObs> obs;
    if (why.obs) obs = std::make_unique<FakeObs>(*why.obs);
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(std::string(why.name) + " | " + name);
      // Reset before each operation, so a reason left by the previous one cannot pass for its own.
      state_.set("obsProblem", "stale");
      EXPECT_EQ(operation(), "OBS");
      EXPECT_EQ(key(state_, "obsProblem"), why.problem);
    }
  }
  FakeObs obs({.password = typed});
  EXPECT_EQ(connect_code(), "connected");
  EXPECT_TRUE(key(state_, "obsProblem").is_null());
}

TEST_F(Session, UnreadableVaultPassesThroughWithoutConnecting) {
  FakeObs obs({.password = kPassword});
  // A failing read must give "VAULT", not the "EMPTY" of a vault that works but holds no password.
  store_->fail_all(vault::MemoryStore::Op::read, true);
  EXPECT_EQ(connect_code(), "VAULT");
  EXPECT_EQ(obs.connections_accepted(), 0);
}

TEST_F(Session, AuthenticationOffSendsNoIdentify) {
  FakeObs obs({.auth = false});
  EXPECT_EQ(connect_code(), "AUTH");
  // The fake saw the connection close without any message from us.
  ASSERT_TRUE(eventually([&] { return obs.connections_open() == 0; }, std::chrono::seconds(2)));
  // Checked only after the connection has closed, when no late message can still arrive.
  EXPECT_TRUE(obs.received().empty());
}

TEST_F(Session, IdentifyAndRequestAreCompactWithTheFixedMembers) {
  FakeObs obs({.password = kPassword});
  auto r = connect_and_request("GetStats");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto received = obs.received();
  ASSERT_EQ(received.size(), 2u);
  // None of the values sent here contains a space, so one found in the text would come from JSON
  // formatting.
  for (const auto& text : received) EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  const Json identify = Json::parse(received[0]);
  EXPECT_EQ(identify["op"], 1);
  EXPECT_EQ(identify["d"]["rpcVersion"], 1);
  EXPECT_EQ(identify["d"]["eventSubscriptions"], 84);
  // The hash depends on the salt and challenge of the Hello, so only its type is fixed.
  EXPECT_TRUE(identify["d"]["authentication"].is_string());
  // The request id is simply the request type, and requestData is sent even when it is an empty
  // object.
  EXPECT_EQ(Json::parse(received[1]),
            Json::parse(R"({"op":6,"d":{"requestType":"GetStats","requestId":"GetStats","requestData":{}}})"));
}

TEST_F(Session, RequestOutcomes) {
  FakeObs obs({.password = kPassword});
  // Answered: responseData; none: null; refused: OBS_REQUEST; connection gone: OBS.
  auto stats = connect_and_request("GetStats");
  ASSERT_TRUE(stats.ok());
  EXPECT_TRUE((*stats)["cpuUsage"].is_number_float());

  auto none = connect_and_request("SetProfileParameter",
                                  {{"parameterCategory", "AdvOut"}, {"parameterName", "TrackIndex"}, {"parameterValue", "2"}});
  ASSERT_TRUE(none.ok());
  // A response without responseData is a success with a null value, not an error.
  EXPECT_TRUE(none->is_null());

  EXPECT_EQ(connect_and_request("NoSuchRequest").error(), "OBS_REQUEST");
  obs.set_rule("GetStats", {.refuse_code = 500});
  EXPECT_EQ(connect_and_request("GetStats").error(), "OBS_REQUEST");
  // The answer never comes because the connection goes away, which must not be reported as a
  // refusal.
  obs.set_rule("GetStats", {.drop = true});
  EXPECT_EQ(connect_and_request("GetStats").error(), "OBS");
}

TEST_F(Session, FramesMetWhileWaiting) {
  FakeObs obs({.password = kPassword});
  using K = Frame::Kind;
  struct Case {
    const char* name;
    // Sent just ahead of the response, so the client meets them while it waits.
    std::vector<Frame> before;
    const char* expected;  // "ok" or a code
  } cases[] = {
      {"ping", {{K::ping, "x"}}, "ok"},
      {"pong", {{K::pong, "x"}}, "ok"},
      {"binary", {{K::binary, "\x01\x02"}}, "ok"},
      {"all control and binary frames", {{K::ping, ""}, {K::binary, "b"}, {K::pong, ""}}, "ok"},
      {"other opcodes and events", {{K::text, R"({"op":5,"d":{"eventType":"SceneRemoved"}})"}, {K::text, R"({"op":9})"}, {K::text, R"([1,2])"}, {K::text, R"({"op":"7"})"}}, "ok"},
      {"text that is not JSON", {{K::text, "this is not JSON"}}, "OBS"},
      {"not JSON after a ping", {{K::ping, ""}, {K::text, "{"}}, "OBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The [1,2] message has no op at all and {"op":"7"} has a string instead of the number 7;
    // neither may end the wait or fail it.
    obs.before_response("GetVersion", c.before);
    auto r = connect_and_request("GetVersion");
    if (std::string(c.expected) == "ok") {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*r)["obsWebSocketVersion"], "5.1.0");
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

TEST_F(Session, StreamStateEventsSetLiveAndTheRequestKeepsItsAnswer) {
  FakeObs obs({.password = kPassword});
  struct Case {
    const char* name;
    Json event_data;
    // Null when the event lacks outputActive: the old value must not survive an event that does
    // not tell the state.
    Json live;
  } cases[] = {
      {"stopped", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}}, false},
      {"started", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}}, true},
      {"without outputActive", {{"outputState", "OBS_WEBSOCKET_OUTPUT_STARTING"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no event can produce, so an ignored event shows up as "before".
    state_.set("live", "before");
    Json event = {{"op", 5}, {"d", {{"eventType", "StreamStateChanged"}, {"eventIntent", 64}, {"eventData", c.event_data}}}};
    obs.before_response("GetRecordStatus", {{Frame::Kind::text, event.dump()}});
    auto r = connect_and_request("GetRecordStatus");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE((*r).contains("outputPaused"));  // its own answer, not the event
    EXPECT_EQ(key(state_, "live"), c.live);
  }
}

// A message nested far deeper than OBS ever nests (a process squatting the
// port while OBS is not running): "OBS" before anything is copied out of it,
// whether it is the response or an event met while waiting. Up to 64 levels
// the message is read as usual.
TEST_F(Session, DeeplyNestedMessagesAreObs) {
  FakeObs obs({.password = kPassword});
  // Each bracket pair is one level and the inner true adds none, so nested(2) is [[true]].
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + "true" + std::string(levels, ']'); };
  struct Peer {
    const char* name;
    std::string head, tail;  // around the nested value
    // For response data these are the outer object and d, for the event also eventData. A depth of
    // 64 thus leaves 62 or 61 brackets.
    std::size_t around;      // levels of the message around it
  } peers[] = {
      {"response data",
       R"({"op":7,"d":{"requestType":"GetVersion","requestId":"GetVersion","requestStatus":{"result":true,"code":100},"responseData":)",
       "}}", 2},
      {"StreamStateChanged outputActive",
       R"({"op":5,"d":{"eventType":"StreamStateChanged","eventIntent":64,"eventData":{"outputActive":)", "}}}", 3},
  };
  for (const auto& peer : peers) {
    for (std::size_t depth : {64, 100, 30000, 200000}) {
      SCOPED_TRACE(std::string(peer.name) + " " + std::to_string(depth));
      // The first peer's text has the id and op of a real response, so it is taken as the answer.
      // The second is an event, and the fake's own response must still follow it.
      obs.before_response("GetVersion", {{Frame::Kind::text, peer.head + nested(depth - peer.around) + peer.tail}});
      auto r = connect_and_request("GetVersion");
      std::cout << "OBS " << peer.name << " | depth " << depth << " | " << (r ? "answered" : r.error()) << "\n";
      if (depth <= 64) {
        EXPECT_TRUE(r.ok()) << r.error();
      } else {
        // error() is read only on failure, so an unexpected success shows as "answered" in the
        // report.
        EXPECT_EQ(r ? "answered" : r.error(), "OBS");
      }
    }
  }
}

TEST_F(Session, EachTransitionEventSetsAFreshNumber) {
  FakeObs obs({.password = kPassword});
  const std::string ended = R"({"op":5,"d":{"eventType":"SceneTransitionEnded","eventIntent":16,"eventData":{"transitionName":"Fade"}}})";
  // Makes sure the first number read was written by this test's first event.
  erase_keys(state_, {"transition"});
  std::vector<Json> seen;
  for (int i = 0; i < 2; ++i) {
    // Each round uses a connection of its own, so the number must also change from one connection
    // to the next.
    obs.before_response("GetStats", {{Frame::Kind::text, ended}});
    ASSERT_TRUE(connect_and_request("GetStats").ok());
    seen.push_back(key(state_, "transition"));
    ASSERT_TRUE(seen.back().is_number_unsigned());
    // The number has to fit in 32 bits.
    EXPECT_LE(seen.back().get<std::uint64_t>(), 0xFFFFFFFFull);
  }
  EXPECT_NE(seen[0], seen[1]);
}

TEST_F(Session, EventsFromTheFakesOwnStreamOutputArriveDuringALaterRequest) {
  FakeObs obs({.password = kPassword});
  run([&]() -> core::Task<void> {
    auto conn = co_await obs_client::connect(state_);
    // ASSERT_TRUE cannot be used here: it leaves by a plain return, which a coroutine does not
    // allow. Hence the check and the co_return after it.
    EXPECT_TRUE(conn.ok());
    if (!conn) co_return;
    state_.set("live", "before");
    // Emitted before the request is sent, so the event is ahead of the response and request() has
    // to handle it on the way.
    obs.emit_event("StreamStateChanged", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}});
    auto r = co_await obs_client::request(*conn, "GetStats");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(key(state_, "live"), true);
  }());
}

TEST_F(Session, ReadSkipsControlFramesAndDeliversTheNextText) {
  FakeObs obs({.password = kPassword});
  run([&]() -> core::Task<void> {
    auto conn = co_await obs_client::connect(state_);
    EXPECT_TRUE(conn.ok());
    if (!conn) co_return;
    // No request is pending, so it is read() itself that has to pass over these three frames.
    obs.send_frame({Frame::Kind::ping, "1"});
    obs.send_frame({Frame::Kind::binary, "2"});
    obs.send_frame({Frame::Kind::pong, "3"});
    obs.send_frame({Frame::Kind::text, R"({"op":5,"d":{"eventType":"Custom"}})"});
    auto m = co_await obs_client::read(*conn);
    EXPECT_TRUE(m.ok());
    if (m) {
      EXPECT_EQ((*m)["d"]["eventType"], "Custom");
    }
    obs.drop_all();
    // The error of a lost connection comes back as a result; read() does not throw it.
    EXPECT_EQ((co_await obs_client::read(*conn)).error(), "OBS");
  }());
}

TEST_F(Session, DroppingAConnectionClosesTcpWithoutAClosingHandshake) {
  FakeObs obs({.password = kPassword});
  {
    auto conn = run(obs_client::connect(state_));
    ASSERT_TRUE(conn.ok());
    // Without this wait, the check for zero below could pass before the fake had counted the
    // connection.
    EXPECT_TRUE(eventually([&] { return obs.connections_open() == 1; }, std::chrono::seconds(1)));
  }
  EXPECT_TRUE(eventually([&] { return obs.connections_open() == 0; }, std::chrono::seconds(2)));
  // Read after the close has been seen, when a closing handshake would already have been counted.
  EXPECT_EQ(obs.closing_handshakes(), 0);
}

}  // namespace
