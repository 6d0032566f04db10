// The fake OBS against frames recorded from a real OBS 29 / obs-websocket
// 5.1: the same members with the same JSON types (integer and float told
// apart), the same close codes and reasons, the same upgrade response.
#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fake_obs.hpp"
#include "obs_client/obs_client.hpp"
#include "rtmp_destinations.hpp"
#include "temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using fake_obs::FakeObs;
using fake_obs::Json;

constexpr const char* kPassword = "fidelity password";

// A fixture that cannot be opened gives the parser no input, so the parse throws and the test
// fails instead of comparing against an empty value.
Json recorded(const std::string& file) {
  std::ifstream in(std::string(RELAYDECK_TEST_FIXTURES) + "/obs/" + file);
  return Json::parse(in);
}

// The shape of a value: member names and JSON types, no values.
Json shape(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      // The recursion makes {"a":1,"b":{"c":2.5}} into {"a":"integer","b":{"c":"float"}}, so a
      // missing, extra or retyped member of a nested object makes two shapes differ.
      for (auto& [k, v] : j.items()) out[k] = shape(v);
      return out;
    }
    // Elements are not looked at: arrays of different length or content have the same shape.
    case Json::value_t::array: return "array";
    // The parser stores 5 as unsigned and -5 as signed, while an int put in by code is signed; on
    // the wire they are the same kind of number.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "float";
    // Null, strings and booleans keep their own names, so null where the recording has a number is
    // a difference.
    default: return j.type_name();
  }
}

// A bare synchronous client: whatever the test sends goes on the wire as is.
class RawClient {
 public:
  // Connects and upgrades before it returns, so the fake must already be listening; a failure
  // throws. With an empty protocol the request carries no Sec-WebSocket-Protocol header.
  explicit RawClient(const std::string& protocol = "") : ws_(io_) {
    tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", "4455"));
    // The decorator edits the upgrade request, so it has to be set before the handshake.
    if (!protocol.empty())
      ws_.set_option(websocket::stream_base::decorator(
          [protocol](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, protocol); }));
    ws_.handshake(upgrade_, "127.0.0.1:4455", "/");
  }
  // Blocks until one whole message has arrived; a closed or lost connection throws.
  Json next() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }
  // The dumped text is a temporary that lives to the end of this statement, which is enough
  // because the write is synchronous.
  void send(const Json& message) { ws_.write(asio::buffer(message.dump())); }
  // Reads until OBS closes; the close frame's code and reason.
  std::pair<int, std::string> close_reason() {
    // Messages that arrive ahead of the close are read and ignored. The read fails once the close
    // frame is in, and only then does reason() hold its code and text.
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (!ec) ws_.read(buffer, ec);
    return {ws_.reason().code, std::string(ws_.reason().reason.c_str())};
  }
  // Needs a Hello with an authentication member. The answer hashes password + salt, then hashes
  // that result + challenge, so it fits only the connection whose Hello is passed in.
  Json identify(const Json& hello) {
    const std::string salt = hello["d"]["authentication"]["salt"];
    const std::string challenge = hello["d"]["authentication"]["challenge"];
    // 84 is 64 + 16 + 4, a mask of event groups; 64 is the group of StreamStateChanged.
    return {{"op", 1},
            {"d", {{"rpcVersion", 1},
                   {"eventSubscriptions", 84},
                   {"authentication", obs_client::hash(obs_client::hash(kPassword + salt) + challenge)}}}};
  }
  // Null data leaves requestData out of the message altogether. The id is the type plus "-1", so
  // "GetStats" is sent as "GetStats-1".
  Json request(const std::string& type, Json data = nullptr) {
    Json d = {{"requestType", type}, {"requestId", type + "-1"}};
    if (!data.is_null()) d["requestData"] = data;
    send({{"op", 6}, {"d", d}});
    // Messages met before the response are dropped, events included. A test that wants an event
    // must take it with next() before it makes another request.
    for (;;) {
      Json m = next();
      if (m["op"] == 7) return m;
    }
  }
  const websocket::response_type& upgrade() const { return upgrade_; }

 private:
  // Declared before the stream, which runs on it and so must be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type upgrade_;
};

// Must be the first use of a new client, because it consumes the Hello. Afterwards only responses
// and events are left to read.
void identify(RawClient& c) {
  c.send(c.identify(c.next()));
  EXPECT_EQ(c.next(), recorded("stream-session/02-Identified.json"));
}

TEST(Fidelity, HelloAndIdentified) {
  {
    // This block ends the first fake and its client before the second fake starts, since both are
    // reached on port 4455.
    FakeObs obs({.password = kPassword});
    RawClient c;
    EXPECT_EQ(shape(c.next()), shape(recorded("stream-session/01-Hello.json")));
  }
  FakeObs obs({.auth = false});
  RawClient c;
  EXPECT_EQ(shape(c.next()), shape(recorded("noauth-session/01-Hello.json")));
  // Built by hand because this Hello has no salt or challenge for RawClient::identify to use.
  c.send({{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 84}}}});
  EXPECT_EQ(c.next(), recorded("noauth-session/02-Identified.json"));
}

TEST(Fidelity, UpgradeResponse) {
  FakeObs obs({.password = kPassword});
  RawClient plain;
  EXPECT_EQ(plain.upgrade()[beast::http::field::server], "WebSocket++/0.8.2");
  // The subprotocol header may appear only when the client asked for one, as the second client
  // does.
  EXPECT_EQ(plain.upgrade().count(beast::http::field::sec_websocket_protocol), 0u);
  RawClient json("obswebsocket.json");
  EXPECT_EQ(json.upgrade()[beast::http::field::sec_websocket_protocol], "obswebsocket.json");
}

TEST(Fidelity, IdentificationFailuresCloseAsOBSDoes) {
  const Json codes = recorded("close-codes.json");
  auto expected = [&](const std::string& name) {
    for (const auto& c : codes)
      if (c["case"] == name) return std::make_pair(c["close_code"].get<int>(), c["close_reason"].get<std::string>());
    return std::make_pair(0, std::string());
  };
  // One fake serves all the cases, but each needs its own client because its connection ends
  // closed.
  FakeObs obs({.password = kPassword});
  struct Case {
    const char* name;
    std::function<Json(RawClient&, const Json& hello)> message;
  } cases[] = {
      {"wrong-password",
       [](RawClient&, const Json&) {
         // A well-formed hash that does not come from the password, so the value is refused rather
         // than its form.
         return Json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 84}, {"authentication", obs_client::hash("x")}}}};
       }},
      {"identify-without-authentication",
       [](RawClient&, const Json&) { return Json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 84}}}}; }},
      {"request-before-identify",
       [](RawClient&, const Json&) { return Json{{"op", 6}, {"d", {{"requestType", "GetVersion"}, {"requestId", "too-early"}}}}; }},
      {"identify-rpcVersion-2",
       [](RawClient& c, const Json& hello) {
         // Starts from a correct Identify, so the version is the only thing left to refuse.
         Json m = c.identify(hello);
         m["d"]["rpcVersion"] = 2;
         return m;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    // The Hello has to be read even by cases that ignore it, as it is the first message on the
    // connection.
    const Json hello = client.next();
    client.send(c.message(client, hello));
    EXPECT_EQ(client.close_reason(), expected(c.name));
  }
}

TEST(Fidelity, ResponsesHaveOBSsMembersAndTypes) {
  // The cases share one fake and one connection, and their order matters: 13 reads what 12 stored,
  // 23 needs an idle stream, and the stream simulated for 16 is still active for 18, 19 and 21.
  FakeObs obs({.password = kPassword});
  RawClient c;
  identify(c);
  const Json local = {{"streamServiceType", "rtmp_custom"},
                      {"streamServiceSettings",
                       {{"server", "rtmp://127.0.0.1:1935/live"}, {"key", "0123456789abcdef0123456789abcdef"}, {"use_auth", false}}}};
  struct Case {
    const char* file;
    const char* type;
    Json data;
    std::function<void(FakeObs&)> arrange;
  } cases[] = {
      {"04-GetStats-idle.json", "GetStats", nullptr, {}},
      {"05-GetStreamStatus-idle.json", "GetStreamStatus", nullptr, {}},
      {"06-GetRecordStatus.json", "GetRecordStatus", nullptr, {}},
      {"07-GetStreamServiceSettings-initial.json", "GetStreamServiceSettings", nullptr, {}},
      {"08-GetProfileParameter-Output-Mode.json", "GetProfileParameter",
       {{"parameterCategory", "Output"}, {"parameterName", "Mode"}}, {}},
      {"09-GetProfileParameter-AdvOut-TrackIndex.json", "GetProfileParameter",
       {{"parameterCategory", "AdvOut"}, {"parameterName", "TrackIndex"}}, {}},
      {"10-GetProfileParameter-unknown.json", "GetProfileParameter",
       {{"parameterCategory", "AdvOut"}, {"parameterName", "NoSuchParameter"}}, {}},
      {"11-NoSuchRequest-error.json", "NoSuchRequest", nullptr, {}},
      {"12-SetStreamServiceSettings.json", "SetStreamServiceSettings", local, {}},
      {"13-GetStreamServiceSettings-after-set.json", "GetStreamServiceSettings", nullptr, {}},
      {"23-StopStream-while-inactive-error.json", "StopStream", nullptr, {}},
      {"16-GetStreamStatus-streaming-1.json", "GetStreamStatus", nullptr, [](FakeObs& o) { o.simulate_stream(true, 555954); }},
      {"18-GetStats-streaming.json", "GetStats", nullptr, {}},
      {"19-StartStream-while-active-error.json", "StartStream", nullptr, {}},
      {"21-StopStream.json", "StopStream", nullptr, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    // An empty function means the case runs on the state the previous one left.
    if (k.arrange) k.arrange(obs);
    const Json real = recorded(std::string("stream-session/") + k.file);
    Json fake = c.request(k.type, k.data);
    EXPECT_EQ(fake["d"]["requestId"], std::string(k.type) + "-1");
    fake["d"]["requestId"] = real["d"]["requestId"];
    EXPECT_EQ(shape(fake), shape(real));
    // Compared by value, unlike the rest of the response, so that the result and code must match
    // too.
    EXPECT_EQ(fake["d"]["requestStatus"], real["d"]["requestStatus"]);
  }
  // The StopStream above ends the stream with OBS's two events.
  EXPECT_EQ(shape(c.next()), shape(recorded("stream-session/27-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_STOPPING.json")));
  EXPECT_EQ(c.next(), recorded("stream-session/28-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_STOPPED.json"));
}

// OBS's own Start / Stop Streaming and a broken RTMP connection that OBS
// brings back, against a real RTMP server: the same event frames, in the
// same order, as OBS 29 sent them (reconnect-session), and no STOPPED or
// STARTED while it reconnects.
TEST(Fidelity, StreamStateEventsOfStartReconnectAndStop) {
  // Locals are destroyed in reverse order: the client and the fake go before the RTMP server, and
  // the server before its directory.
  const test_support::TempDir dir("fidelity-stream");
  test_support::RtmpDestinations server(dir / "nginx");
  FakeObs obs({.password = kPassword});
  obs.set_stream_service(
      "rtmp_custom",
      {{"server",
        "rtmp://127.0.0.1:" + std::to_string(test_support::RtmpDestinations::rtmp_port) + "/live0"},
       {"key", "fidelity"},
       {"use_auth", false}});
  RawClient c;
  identify(c);
  const std::string at = "reconnect-session/";
  auto event = [&](const char* file) { return recorded(at + file); };

  ASSERT_TRUE(obs.press_start());
  // next() skips nothing, so an extra event between the expected ones fails the comparison.
  EXPECT_EQ(c.next(), event("09-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_STARTING.json"));
  EXPECT_EQ(c.next(), event("10-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_STARTED.json"));
  EXPECT_FALSE(obs.press_start());  // already streaming

  // The 500 ms leave room for the status request below. If RECONNECTED came before its response,
  // request() would drop the event and the later next() would miss it.
  ASSERT_TRUE(obs.break_stream(std::chrono::milliseconds(500)));
  EXPECT_EQ(c.next(), event("11-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_RECONNECTING.json"));
  Json status = c.request("GetStreamStatus");
  const Json real = event("06-GetStreamStatus-while-reconnecting.json");
  status["d"]["requestId"] = real["d"]["requestId"];
  EXPECT_EQ(shape(status), shape(real));
  // A reconnecting output still counts as active; only outputReconnecting tells the two states
  // apart.
  EXPECT_EQ(status["d"]["responseData"]["outputActive"], true);
  EXPECT_EQ(status["d"]["responseData"]["outputReconnecting"], true);
  EXPECT_EQ(c.next(), event("14-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_RECONNECTED.json"));
  EXPECT_TRUE(obs.stream_active());
  EXPECT_EQ(c.request("GetStreamStatus")["d"]["responseData"]["outputReconnecting"], false);

  ASSERT_TRUE(obs.press_stop());
  EXPECT_EQ(c.next(), event("15-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_STOPPING.json"));
  EXPECT_EQ(c.next(), event("16-event-StreamStateChanged-OBS_WEBSOCKET_OUTPUT_STOPPED.json"));
  // Nothing is left to stop, so the button reports false, as a second start did above.
  EXPECT_FALSE(obs.press_stop());
}

}  // namespace
