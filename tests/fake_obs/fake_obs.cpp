/*
 * Plays the part of OBS for tests: a WebSocket server that speaks the obs-websocket protocol and
 * publishes through a Publisher when a stream is started. One thread runs the io_context, where
 * accept_loop hands each connection to serve, serve passes requests to answer, and answer uses
 * handle unless a rule overrides it. Replies and events go through a session's outbox, which a
 * single writer empties. Stream changes run as delayed coroutines that compare a generation number
 * to find out whether a later start or stop has overtaken them. Test code calls in from other
 * threads, either under the mutex or through run_on_io.
 */
#include "fake_obs.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "publisher.hpp"

namespace fake_obs {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Awaiting with this token returns the error code as part of a tuple instead of throwing, so a
// broken connection is an ordinary result that the caller has to check.
constexpr auto routine = asio::as_tuple(asio::use_awaitable);

// obs-websocket's WebSocketCloseCode values used here.
constexpr int kMessageDecodeError = 4002;
constexpr int kMissingDataField = 4003;
constexpr int kInvalidDataFieldType = 4004;
constexpr int kUnknownOpCode = 4006;
constexpr int kNotIdentified = 4007;
constexpr int kAuthenticationFailed = 4009;
constexpr int kUnsupportedRpcVersion = 4010;

// obs-websocket's RequestStatus values used here.
constexpr int kSuccess = 100;
constexpr int kUnknownRequestType = 204;
constexpr int kMissingRequestField = 300;
constexpr int kInvalidRequestFieldType = 400;
constexpr int kOutputRunning = 500;
constexpr int kOutputNotRunning = 501;

// 2047 has bits 0 to 10 set. It is a session's mask until its Identify message gives another one.
constexpr int kAllEvents = 2047;

// Four characters per started group of three bytes: 32 bytes give 4 * 11 = 44. EVP_EncodeBlock
// also writes a closing NUL, which lands on the string's own terminator.
std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  return out;
}

// Encodes the raw 32 digest bytes, not their hex form; the authentication string depends on this.
std::string sha256_base64(const std::string& text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base64(digest.data(), digest.size());
}

std::string random_base64() {
  std::array<unsigned char, 32> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return base64(bytes.data(), bytes.size());
}

// 3723004 ms gives 01:02:03.004. Hours are not wrapped at 24 and take more digits when they need
// them.
std::string timecode(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

// The fake's own tasks: a failure inside one is a bug of the fake, reported
// on stderr rather than swallowed.
template <class Executor>
void spawn(Executor& ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    // The handler also runs when the task ended normally; the pointer is null then.
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "fake_obs: internal error: %s\n", x.what());
    }
  });
}

// A missing or non-string member gives an empty string, so start_stream can read odd settings
// without an exception.
std::string text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Either a frame or a close: when close is set, the writer ignores frame and ends the connection.
struct Outgoing {
  Frame frame;
  std::optional<websocket::close_reason> close;
};

// The defaults mean plain success without data. An empty comment is left out of the reply, and
// data, when present, becomes responseData.
struct Answer {
  int code = kSuccess;
  std::string comment;
  std::optional<Json> data;
};

Answer missing(const char* field) {
  return {kMissingRequestField, std::string("Your request is missing the `") + field + "` field.", {}};
}

}  // namespace

// The result serves both as the event's eventIntent and as the bit tested against a session's
// subscriptions. A type missing from the table counts as category 1.
int event_category(const std::string& type) {
  static const std::map<std::string, int> categories = {
      {"ExitStarted", 1},         {"SceneCreated", 4},        {"SceneRemoved", 4},
      {"CurrentProgramSceneChanged", 4}, {"SceneTransitionStarted", 16}, {"SceneTransitionEnded", 16},
      {"SceneTransitionVideoEnded", 16}, {"StreamStateChanged", 64}, {"RecordStateChanged", 64}};
  auto it = categories.find(type);
  return it == categories.end() ? 1 : it->second;
}

struct Session;

// State shared by the io thread and the test's threads. The mutex is not recursive, so functions
// marked as needing it held must not lock it again. Lock scopes in the coroutines end before the
// next co_await: a coroutine suspended with the mutex held would block the io thread that has to
// resume it.
struct FakeObs::Impl {
  // A normal run goes idle, starting, active, stopping, idle. A publisher that fails or exits
  // leads from starting or active straight back to idle.
  enum class Output { idle, starting, active, stopping };

  // auth and password can change later through set_auth and are read under the mutex. The other
  // options are fixed before the io thread starts.
  Options options;

  // Guarded by mutex.
  mutable std::mutex mutex;
  // One salt for the server's lifetime, while the challenge is new for each session, so the same
  // password gives a different authentication string on each connection.
  std::string salt = random_base64();
  // Keyed by category and name; the value holds the current setting first and the default second.
  std::map<std::pair<std::string, std::string>, std::pair<Json, Json>> profile;
  std::string service_type = "rtmp_custom";
  Json service_settings = {{"bwtest", false}, {"key", ""}, {"server", "rtmp://127.0.0.1:1935/live"}, {"use_auth", false}};
  // When set, SetStreamServiceSettings still checks its fields and reports success but leaves the
  // settings as they were.
  bool keep_service = false;
  bool recording = false;
  Output output = Output::idle;
  bool reconnecting = false;  // with output active: the publisher is being replaced
  std::string stream_url;     // where the running output publishes
  // Raised whenever the output is started, stopped, broken or simulated. Delayed steps carry the
  // number they began with and give up when it differs. Example: a start takes 1 and a stop 20 ms
  // later takes 2; when the start's 40 ms wait ends, 1 no longer matches and it ends without an
  // event.
  std::uint64_t output_generation = 0;
  Clock::time_point started_at{};
  // The last counts saved from a publisher, or the bytes set by simulate_stream. They answer
  // status requests while there is no publisher.
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  // Moved out on stop, break or exit, so that its destructor can run without the mutex held.
  std::unique_ptr<Publisher> publisher;
  // Rules and patches stay until clear_rules, whereas an entry in befores is used up by the first
  // request of its type.
  std::map<std::string, Rule> rules;
  std::map<std::string, Json> patches;
  std::map<std::string, std::vector<Frame>> befores;
  std::vector<std::string> request_log;
  std::vector<std::string> received_log;
  std::vector<Clock::time_point> accept_times;
  Clock::time_point born = Clock::now();

  // These counters are atomic so that tests can poll them without the mutex.
  std::atomic<int> accepted{0};
  std::atomic<int> open{0};
  std::atomic<int> client_closes{0};

  // Declared after the state the sessions touch, so it is destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::list<std::weak_ptr<Session>> sessions;  // io thread only
  // A single thread, so publishers handed to it are destroyed one after another.
  asio::thread_pool blocking{1};               // publisher stops wait for FFmpeg
  std::thread thread;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Session> s);
  asio::awaitable<void> answer(std::shared_ptr<Session> s, std::string type, std::string id, Json data);
  Answer handle(Session& s, const std::string& type, const Json& data);  // mutex held

  void broadcast(const std::string& type, const Json& data);  // io thread
  void each_identified(const std::function<void(Session&)>& f);
  void run_on_io(std::function<void()> f);

  Answer start_stream();
  Answer stop_stream();
  asio::awaitable<void> starting(std::uint64_t generation, std::string url);
  asio::awaitable<void> stopping(std::uint64_t generation, std::shared_ptr<Publisher> publisher);
  void publisher_exited(std::uint64_t generation);
  bool break_stream(std::chrono::milliseconds retry);  // io thread
  asio::awaitable<void> reconnect(std::uint64_t generation, std::chrono::milliseconds retry);
  Json stream_status();  // mutex held
};

// One client connection. The coroutines serve and write_all own it through shared pointers while
// the server's list holds weak ones, so it goes away when both have finished. It must be created
// with make_shared because push calls shared_from_this. Its members are used on the io thread only
// and need no lock.
struct Session : std::enable_shared_from_this<Session> {
  Session(FakeObs::Impl& owner, tcp::socket socket) : impl(owner), ws(std::move(socket)) {}
  ~Session() { --impl.open; }

  void enqueue(Frame f) { push(Outgoing{std::move(f), std::nullopt}); }
  void enqueue(const Json& message) { enqueue(Frame{Frame::Kind::text, message.dump()}); }
  // The close is queued behind messages already waiting, so those go out first. Callers then leave
  // serve, and the writer keeps the session alive until the close is done. A close reason can hold
  // at most 123 bytes.
  void close_with(int code, std::string reason) {
    websocket::close_reason why;
    why.code = static_cast<std::uint16_t>(code);
    why.reason = std::move(reason);
    push(Outgoing{{}, std::move(why)});
  }
  // Cuts the connection without a closing handshake. A pending read then fails, which ends serve.
  // Errors are ignored because the socket may already be closed.
  void drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  void push(Outgoing out) {
    outbox.push_back(std::move(out));
    // Beast allows one write at a time on a stream, so a running writer picks up the new entry
    // itself. The flag is set before the spawn so that a second push cannot start another writer
    // before the first has run.
    if (writing) return;
    writing = true;
    spawn(impl.io, write_all(shared_from_this()));
  }

  // Takes a shared pointer so the session outlives a serve that has already returned. The outbox
  // is tested again after each send, so entries pushed during a wait are sent by this same loop.
  static asio::awaitable<void> write_all(std::shared_ptr<Session> self) {
    while (!self->outbox.empty()) {
      // Moved into a local because the payload must stay in place until the asynchronous write has
      // finished.
      Outgoing out = std::move(self->outbox.front());
      self->outbox.pop_front();
      beast::error_code ec;
      if (out.close) {
        std::tie(ec) = co_await self->ws.async_close(*out.close, routine);
        self->drop();
        break;
      }
      switch (out.frame.kind) {
        case Frame::Kind::ping:
          // Control frames carry at most 125 bytes of payload, which also limits what a test can
          // send as ping or pong.
          std::tie(ec) = co_await self->ws.async_ping(websocket::ping_data(out.frame.payload), routine);
          break;
        case Frame::Kind::pong:
          std::tie(ec) = co_await self->ws.async_pong(websocket::ping_data(out.frame.payload), routine);
          break;
        default: {
          // The text or binary setting stays on the stream, so it is set anew before each message.
          self->ws.binary(out.frame.kind == Frame::Kind::binary);
          std::size_t n = 0;
          std::tie(ec, n) = co_await self->ws.async_write(asio::buffer(out.frame.payload), routine);
          // Text messages that were sent count; pings, pongs and binary frames do not. GetStats
          // reports the number.
          if (!ec && out.frame.kind == Frame::Kind::text) ++self->outgoing;
        }
      }
      if (ec) break;
    }
    // After an error or a close, the remaining entries can no longer be sent. There is no co_await
    // from here to the flag's reset, so no push can slip in between.
    self->outbox.clear();
    self->writing = false;
  }

  FakeObs::Impl& impl;
  websocket::stream<beast::tcp_stream> ws;
  std::deque<Outgoing> outbox;
  bool writing = false;
  bool identified = false;
  int subscriptions = kAllEvents;
  std::string challenge = random_base64();
  std::uint64_t incoming = 0;
  std::uint64_t outgoing = 0;
};

// --- Connections -------------------------------------------------------------

asio::awaitable<void> FakeObs::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(routine);
    // A closed acceptor means the server is shutting down. After other errors, such as a client
    // that gave up early, the loop goes on accepting.
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;
    }
    ++accepted;
    // Paired with the decrement in the Session destructor, so it is raised before the session
    // exists.
    ++open;
    {
      std::lock_guard lock(mutex);
      accept_times.push_back(Clock::now());
    }
    auto session = std::make_shared<Session>(*this, std::move(socket));
    // Ended sessions are removed here, which keeps the list from growing with each reconnect.
    sessions.remove_if([](auto& w) { return w.expired(); });
    sessions.push_back(session);
    spawn(io, serve(session));
  }
}

// Runs one connection: reads the upgrade request, completes the handshake, sends Hello (op 0),
// then handles Identify (op 1) and requests (op 6) until the client leaves or breaks a rule of the
// protocol. A protocol error is answered with a close code, and no further message is read.
asio::awaitable<void> FakeObs::Impl::serve(std::shared_ptr<Session> s) {
  beast::flat_buffer buffer;
  http::request<http::string_body> upgrade;
  // The request is read by hand because the offered subprotocols must be known before the
  // handshake is answered.
  auto [rec, read_bytes] = co_await http::async_read(s->ws.next_layer(), buffer, upgrade, routine);
  if (rec || !websocket::is_upgrade(upgrade)) co_return;
  // OBS (WebSocket++) names its subprotocol only when the client asked for it.
  const bool json_protocol =
      std::string_view(upgrade[http::field::sec_websocket_protocol]).find("obswebsocket.json") != std::string_view::npos;
  s->ws.set_option(websocket::stream_base::decorator([json_protocol](websocket::response_type& res) {
    res.set(http::field::server, "WebSocket++/0.8.2");
    if (json_protocol) res.set(http::field::sec_websocket_protocol, "obswebsocket.json");
  }));
  auto [aec] = co_await s->ws.async_accept(upgrade, routine);
  if (aec) co_return;

  Json hello = {{"op", 0}, {"d", {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", options.rpc_version}}}};
  std::string expected;
  {
    std::lock_guard lock(mutex);
    if (options.auth) {
      hello["d"]["authentication"] = {{"challenge", s->challenge}, {"salt", salt}};
      // base64(sha256(base64(sha256(password + salt)) + challenge)), the value the client must
      // send in Identify. It is computed once, so a later set_auth affects new connections and not
      // this one.
      expected = sha256_base64(sha256_base64(options.password + salt) + s->challenge);
    }
  }
  // Taken from the Hello as built, so the session is judged by what the client was told.
  const bool auth = hello["d"].contains("authentication");
  const int rpc_version = hello["d"]["rpcVersion"].get<int>();
  s->enqueue(hello);

  for (;;) {
    beast::flat_buffer in;
    auto [ec, n] = co_await s->ws.async_read(in, routine);
    // This error means that the client completed a closing handshake. A connection that is merely
    // cut ends with a different error and is not counted.
    if (ec == websocket::error::closed) ++client_closes;
    if (ec) co_return;
    if (!s->ws.got_text()) continue;  // a JSON session ignores binary messages
    // Counted and logged before parsing, so malformed text shows up in both places too.
    ++s->incoming;
    const std::string text = beast::buffers_to_string(in.data());
    {
      std::lock_guard lock(mutex);
      received_log.push_back(text);
    }
    // With exceptions turned off, bad JSON yields a discarded value, which the next check turns
    // into a close.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      s->close_with(kMessageDecodeError, "Unable to decode the message as JSON.");
      co_return;
    }
    if (!message.contains("op") || !message["op"].is_number_integer()) {
      s->close_with(kMissingDataField, "Your request is missing an `op`.");
      co_return;
    }
    if (!message.contains("d") || !message["d"].is_object()) {
      s->close_with(kMissingDataField, "Your request is missing a `d`.");
      co_return;
    }
    const int op = message["op"].get<int>();
    const Json& d = message["d"];
    // Until Identify has succeeded, any other op ends the connection, whether it is known or not.
    if (!s->identified && op != 1) {
      s->close_with(kNotIdentified, "You attempted to send a non-Identify message while not identified.");
      co_return;
    }
    if (op == 1) {
      // Authentication is checked before the other fields, so a client with a wrong password does
      // not learn whether its rpcVersion would have been accepted.
      if (auth) {
        if (!d.contains("authentication") || !d["authentication"].is_string()) {
          s->close_with(kAuthenticationFailed,
                        "Your payload's data is missing an `authentication` string, however authentication is required.");
          co_return;
        }
        if (d["authentication"].get<std::string>() != expected) {
          s->close_with(kAuthenticationFailed, "Authentication failed.");
          co_return;
        }
      }
      if (!d.contains("rpcVersion")) {
        s->close_with(kMissingDataField, "Your payload's data is missing an `rpcVersion`.");
        co_return;
      }
      if (!d["rpcVersion"].is_number()) {
        s->close_with(kInvalidDataFieldType, "Your `rpcVersion` is not a number.");
        co_return;
      }
      // Compared as a double, so 1.0 matches version 1 while 1.5 does not, where a conversion to
      // int would have let it through.
      if (d["rpcVersion"].get<double>() != rpc_version) {
        s->close_with(kUnsupportedRpcVersion, "Your requested RPC version is not supported by this server.");
        co_return;
      }
      if (d.contains("eventSubscriptions")) {
        if (!d["eventSubscriptions"].is_number_integer()) {
          s->close_with(kInvalidDataFieldType, "Your `eventSubscriptions` is not a number.");
          co_return;
        }
        s->subscriptions = d["eventSubscriptions"].get<int>();
      }
      // Set after the checks, because broadcasts reach a session from this moment on.
      s->identified = true;
      s->enqueue(Json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
    } else if (op == 6) {
      if (!d.contains("requestType") || !d["requestType"].is_string()) {
        s->close_with(kMissingDataField, "Your payload's data is missing a `requestType`.");
        co_return;
      }
      if (!d.contains("requestId")) {
        s->close_with(kMissingDataField, "Your payload's data is missing a `requestId`.");
        co_return;
      }
      // An id that is not a string is echoed as its JSON text: 7 comes back as "7".
      const std::string id = d["requestId"].is_string() ? d["requestId"].get<std::string>() : d["requestId"].dump();
      Json data = d.contains("requestData") ? d["requestData"] : Json(nullptr);
      // The next message is read after this one is answered, so replies keep the order of the
      // requests. A delay rule therefore holds up this session's later requests but not other
      // sessions.
      co_await answer(s, d["requestType"].get<std::string>(), id, std::move(data));
      // A drop rule, or drop_all during a delay, may have closed the socket by now.
      if (!beast::get_lowest_layer(s->ws).socket().is_open()) co_return;
    } else {
      s->close_with(kUnknownOpCode, "Unknown OpCode: " + std::to_string(op));
      co_return;
    }
  }
}

// Applies the test's overrides around one request. Drop comes first, then the delay, then the
// extra frames, and last the reply, which a rule can refuse or fake.
asio::awaitable<void> FakeObs::Impl::answer(std::shared_ptr<Session> s, std::string type, std::string id, Json data) {
  Rule rule;
  std::vector<Frame> before;
  {
    std::lock_guard lock(mutex);
    // Logged before the rules apply, so a request that gets dropped still appears in the log.
    request_log.push_back(type);
    // The rule is copied, so changing or clearing rules during the delay does not affect this
    // request.
    if (auto it = rules.find(type); it != rules.end()) rule = it->second;
    if (auto it = befores.find(type); it != befores.end()) {
      // Taken out of the map, so the frames go with one reply only.
      before = std::move(it->second);
      befores.erase(it);
    }
  }
  if (rule.drop) {
    s->drop();
    co_return;
  }
  if (rule.delay.count() > 0) {
    asio::steady_timer timer(io, rule.delay);
    co_await timer.async_wait(routine);
  }
  // Queued after the delay, so they come directly before the reply in the outbox.
  for (auto& f : before) s->enqueue(std::move(f));

  Answer a;
  // Refusing wins over ignoring, and neither calls handle, so the state stays unchanged. Ignoring
  // still reports success, as if the request had been carried out.
  if (rule.refuse_code) {
    a = Answer{*rule.refuse_code, rule.refuse_comment, {}};
  } else if (rule.ignore) {
    a = Answer{};
  } else {
    std::lock_guard lock(mutex);
    // Missing or non-object data becomes an empty object, so handle reports a missing field
    // instead of failing on the type.
    a = handle(*s, type, data.is_object() ? data : Json::object());
    if (a.data) {
      // A merge patch overrides members and removes those it sets to null: {"outputBytes": null}
      // takes outputBytes out of the reply. Replies without data are not patched.
      if (auto it = patches.find(type); it != patches.end()) a.data->merge_patch(it->second);
    }
  }
  Json status = {{"code", a.code}, {"result", a.code == kSuccess}};
  if (!a.comment.empty()) status["comment"] = a.comment;
  Json response = {{"requestId", id}, {"requestStatus", status}, {"requestType", type}};
  if (a.data) response["responseData"] = *a.data;
  s->enqueue(Json{{"op", 7}, {"d", response}});
}

// --- Requests ----------------------------------------------------------------

Json FakeObs::Impl::stream_status() {
  // Refreshes the saved counts while a publisher exists; otherwise the last ones are reported.
  if (publisher) {
    bytes = publisher->bytes();
    frames = publisher->frames();
  }
  // Starting and stopping both report inactive with a duration of 0. A reconnecting output is
  // still active and its duration keeps running.
  const bool active = output == Output::active;
  const std::uint64_t duration =
      active ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at).count())
             : 0;
  return {{"outputActive", active},
          {"outputBytes", bytes},
          {"outputCongestion", 0.0},
          {"outputDuration", duration},
          {"outputReconnecting", active && reconnecting},
          {"outputSkippedFrames", 0},
          {"outputTimecode", timecode(duration)},
          {"outputTotalFrames", frames}};
}

// Carries out one request against the shared state and returns the answer without sending it. It
// must not wait, since the caller holds the mutex; starting and stopping therefore only change the
// state and spawn the slow part.
Answer FakeObs::Impl::handle(Session& s, const std::string& type, const Json& data) {
  // Returns the member whatever its type, or null when it is absent. Callers test for absence
  // first and then for the type, because the two have different status codes. The pointer refers
  // into data.
  auto string_field = [&](const char* name) -> const Json* {
    auto it = data.find(name);
    return it == data.end() ? nullptr : &*it;
  };

  if (type == "GetStats") {
    const double uptime = std::chrono::duration<double>(Clock::now() - born).count();
    const std::uint64_t stream_frames = publisher ? publisher->frames() : frames;
    return {kSuccess, {}, Json{{"activeFps", 30.000000300000007},
                               {"availableDiskSpace", 80926.29296875},
                               {"averageFrameRenderTime", 4.735749},
                               {"cpuUsage", 11.938775510204081},
                               {"memoryUsage", 254.3828125},
                               {"outputSkippedFrames", 0},
                               {"outputTotalFrames", stream_frames},
                               {"renderSkippedFrames", 7},
                               {"renderTotalFrames", static_cast<std::uint64_t>(uptime * 30) + 63},
                               {"webSocketSessionIncomingMessages", s.incoming},
                               {"webSocketSessionOutgoingMessages", s.outgoing}}};
  }
  if (type == "GetStreamStatus") return {kSuccess, {}, stream_status()};
  if (type == "GetRecordStatus") {
    return {kSuccess, {}, Json{{"outputActive", recording},
                               {"outputBytes", 0},
                               {"outputDuration", 0},
                               {"outputPaused", false},
                               {"outputTimecode", "00:00:00.000"}}};
  }
  if (type == "GetStreamServiceSettings") {
    return {kSuccess, {}, Json{{"streamServiceSettings", service_settings}, {"streamServiceType", service_type}}};
  }
  if (type == "SetStreamServiceSettings") {
    // Any state but idle refuses the change, including starting and stopping.
    if (output != Output::idle)
      return {kOutputRunning, "You cannot change stream service settings while streaming.", {}};
    const Json* t = string_field("streamServiceType");
    const Json* settings = string_field("streamServiceSettings");
    if (!t) return missing("streamServiceType");
    if (!settings) return missing("streamServiceSettings");
    if (!t->is_string()) return {kInvalidRequestFieldType, "The field value of `streamServiceType` must be a string.", {}};
    if (!settings->is_object())
      return {kInvalidRequestFieldType, "The field value of `streamServiceSettings` must be an object.", {}};
    // Checked after validation, so a bad request is still refused in this mode.
    if (keep_service) return {kSuccess, {}, {}};
    // OBS merges settings into a service of the same type and replaces the
    // service when the type changes.
    if (t->get<std::string>() == service_type) {
      // Members that were not sent keep their value: with a stored server and key, sending {"key":
      // "abc"} alone changes the key and leaves the server.
      for (auto& [k, v] : settings->items()) service_settings[k] = v;
    } else {
      service_type = t->get<std::string>();
      service_settings = *settings;
    }
    return {kSuccess, {}, {}};
  }
  if (type == "GetProfileParameter" || type == "SetProfileParameter") {
    const Json* category = string_field("parameterCategory");
    const Json* name = string_field("parameterName");
    if (!category) return missing("parameterCategory");
    if (!name) return missing("parameterName");
    if (!category->is_string() || !name->is_string())
      return {kInvalidRequestFieldType, "The field value of `parameterCategory` must be a string.", {}};
    auto key = std::make_pair(category->get<std::string>(), name->get<std::string>());
    if (type == "GetProfileParameter") {
      auto it = profile.find(key);
      // An unknown parameter is a success with two nulls, not an error.
      if (it == profile.end()) return {kSuccess, {}, Json{{"defaultParameterValue", nullptr}, {"parameterValue", nullptr}}};
      return {kSuccess, {}, Json{{"defaultParameterValue", it->second.second}, {"parameterValue", it->second.first}}};
    }
    const Json* value = string_field("parameterValue");
    if (!value) return missing("parameterValue");
    if (!value->is_string() && !value->is_null())
      return {kInvalidRequestFieldType, "The field value of `parameterValue` must be a string.", {}};
    // Only the current value changes. A new entry gets a null default from operator[], and an
    // existing default is kept.
    profile[key].first = *value;
    return {kSuccess, {}, {}};
  }
  if (type == "StartStream") return start_stream();
  if (type == "StopStream") return stop_stream();
  if (type == "GetVersion") {
    return {kSuccess, {}, Json{{"availableRequests", Json::array({"GetStats", "GetStreamStatus", "GetRecordStatus",
                                                                   "GetStreamServiceSettings", "SetStreamServiceSettings",
                                                                   "GetProfileParameter", "SetProfileParameter",
                                                                   "StartStream", "StopStream", "GetVersion"})},
                               {"obsVersion", "29.0.2"},
                               {"obsWebSocketVersion", "5.1.0"},
                               {"platform", "debian"},
                               {"platformDescription", "Debian GNU/Linux 12 (bookworm)"},
                               {"rpcVersion", 1},
                               {"supportedImageFormats", Json::array({"bmp", "jpeg", "jpg", "png"})}}};
  }
  return {kUnknownRequestType, "Your request type is not valid.", {}};
}

// --- Stream output -----------------------------------------------------------

Answer FakeObs::Impl::start_stream() {
  // Needs the mutex held and the io thread, which both the StartStream request and press_start
  // provide.
  if (output != Output::idle) return {kOutputRunning, {}, {}};
  const std::uint64_t generation = ++output_generation;
  output = Output::starting;
  bytes = 0;
  frames = 0;
  std::string server = text_member(service_settings, "server");
  const std::string key = text_member(service_settings, "key");
  if (!server.empty() && server.back() == '/') server.pop_back();
  stream_url = key.empty() ? server : server + "/" + key;
  reconnecting = false;
  // The coroutine waits before its first event, so the reply to StartStream is queued ahead of it.
  spawn(io, starting(generation, stream_url));
  return {kSuccess, {}, {}};
}

asio::awaitable<void> FakeObs::Impl::starting(std::uint64_t generation, std::string url) {
  asio::steady_timer timer(io, 40ms);
  co_await timer.async_wait(routine);
  {
    std::lock_guard lock(mutex);
    // A stop or simulate_stream came during the wait, and the output now belongs to a later step.
    if (generation != output_generation) co_return;
  }
  broadcast("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTING"}});
  bool started = false;
  {
    std::lock_guard lock(mutex);
    // Checked again because the mutex was free during the broadcast and another thread may have
    // changed the output.
    if (generation != output_generation) co_return;
    // The exit callback only posts to the io thread. publisher_exited then takes the mutex there,
    // so the callback itself does not wait for the lock held here.
    publisher = Publisher::start(options.ffmpeg, url, [this, generation] {
      asio::post(io, [this, generation] { publisher_exited(generation); });
    });
    started = publisher != nullptr;
    if (!started) output = Output::idle;
  }
  if (!started) {
    broadcast("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}});
    co_return;
  }
  // OBS reports STARTED about 200 ms after StartStream, once its RTMP client published.
  timer.expires_after(150ms);
  co_await timer.async_wait(routine);
  {
    std::lock_guard lock(mutex);
    // The generation alone is not enough: publisher_exited sets the output to idle without raising
    // it, so the state and the publisher are checked as well.
    if (generation != output_generation || output != Output::starting || !publisher || !publisher->running()) co_return;
    output = Output::active;
    // The duration counts from here and not from the StartStream request.
    started_at = Clock::now();
  }
  broadcast("StreamStateChanged", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}});
}

void FakeObs::Impl::publisher_exited(std::uint64_t generation) {
  std::unique_ptr<Publisher> gone;
  {
    std::lock_guard lock(mutex);
    // A stop or break raises the generation before it ends its publisher, so the exit it causes is
    // ignored here and not reported as a failure.
    if (generation != output_generation || (output != Output::starting && output != Output::active)) return;
    // The publisher failed or its server went away: OBS gives up the output.
    output = Output::idle;
    gone = std::move(publisher);
  }
  // The empty task owns the publisher, so the destructor, which may wait for FFmpeg, runs on the
  // pool's thread and not on the io thread.
  if (gone) asio::post(blocking, [p = std::shared_ptr<Publisher>(std::move(gone))] {});
  broadcast("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}});
}

Answer FakeObs::Impl::stop_stream() {
  // An output that is already stopping counts as not running, so a second stop is refused.
  if (output != Output::starting && output != Output::active) return {kOutputNotRunning, {}, {}};
  const std::uint64_t generation = ++output_generation;
  output = Output::stopping;
  reconnecting = false;
  if (publisher) {
    // Saved before the publisher is moved away, so status requests after the stop still show the
    // final counts.
    bytes = publisher->bytes();
    frames = publisher->frames();
  }
  // The pointer may be null, for a stop before FFmpeg was launched or for a simulated stream. The
  // same steps and events follow in that case.
  spawn(io, stopping(generation, std::shared_ptr<Publisher>(std::move(publisher))));
  return {kSuccess, {}, {}};
}

asio::awaitable<void> FakeObs::Impl::stopping(std::uint64_t generation, std::shared_ptr<Publisher> p) {
  asio::steady_timer timer(io, 40ms);
  co_await timer.async_wait(routine);
  broadcast("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPING"}});
  // Stopping FFmpeg waits for it: do that off the server's thread.
  asio::post(blocking, [this, generation, p = std::move(p)]() mutable {
    // Destroyed before the io thread is told, so the output stays in stopping until the publisher
    // is gone, and a StartStream in the meantime is refused as still running.
    p.reset();
    asio::post(io, [this, generation] {
      {
        std::lock_guard lock(mutex);
        if (generation != output_generation) return;
        output = Output::idle;
      }
      broadcast("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}});
    });
  });
}

// Takes the mutex itself, unlike start_stream and stop_stream, so callers must not hold it.
// Returns false when the output is not active or is already reconnecting.
bool FakeObs::Impl::break_stream(std::chrono::milliseconds retry) {
  std::shared_ptr<Publisher> gone;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex);
    if (output != Output::active || reconnecting) return false;
    generation = ++output_generation;  // the old publisher's end is no stop
    // The output stays active during the break, so StopStream is accepted and can end the
    // reconnect.
    reconnecting = true;
    if (publisher) {
      bytes = publisher->bytes();
      frames = publisher->frames();
    }
    gone = std::shared_ptr<Publisher>(std::move(publisher));
  }
  // Ends the old publisher on the pool's thread while the reconnect is already counting its delay.
  asio::post(blocking, [gone = std::move(gone)]() mutable { gone.reset(); });
  spawn(io, reconnect(generation, retry));
  return true;
}

// OBS 29 reports RECONNECTING about 40 ms after the server went away and
// again with each failed retry; RECONNECTED once its RTMP client published.
asio::awaitable<void> FakeObs::Impl::reconnect(std::uint64_t generation, std::chrono::milliseconds retry) {
  asio::steady_timer timer(io, 40ms);
  co_await timer.async_wait(routine);
  broadcast("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_RECONNECTING"}});
  timer.expires_after(retry);
  co_await timer.async_wait(routine);
  {
    std::lock_guard lock(mutex);
    // A stop during the retry delay raised the generation, so no new publisher is launched.
    if (generation != output_generation) co_return;
    // Reuses the URL from the start. Service settings cannot be changed by request while the
    // output is active.
    publisher = Publisher::start(options.ffmpeg, stream_url, [this, generation] {
      asio::post(io, [this, generation] { publisher_exited(generation); });
    });
    if (!publisher) co_return;
  }
  timer.expires_after(150ms);
  co_await timer.async_wait(routine);
  {
    std::lock_guard lock(mutex);
    if (generation != output_generation || !publisher || !publisher->running()) co_return;
    // From here on break_stream can be used again. started_at is left alone, so the duration
    // includes the interruption.
    reconnecting = false;
  }
  broadcast("StreamStateChanged", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_RECONNECTED"}});
}

// --- Fan-out -----------------------------------------------------------------

void FakeObs::Impl::each_identified(const std::function<void(Session&)>& f) {
  // Runs on the io thread. The lock keeps a session alive during the call, and clients that have
  // not identified are skipped.
  for (auto& w : sessions)
    if (auto s = w.lock(); s && s->identified) f(*s);
}

// Queues an event for the sessions whose mask includes its category. StreamStateChanged has
// category 64, so a mask of 2047 receives it and a mask of 4 does not. Null data leaves eventData
// out.
void FakeObs::Impl::broadcast(const std::string& type, const Json& data) {
  const int category = event_category(type);
  Json d = {{"eventIntent", category}, {"eventType", type}};
  if (!data.is_null()) d["eventData"] = data;
  const Json message = {{"op", 5}, {"d", d}};
  each_identified([&](Session& s) {
    if (s.subscriptions & category) s.enqueue(message);
  });
}

// Runs f on the io thread and waits for it, which is why capturing by reference works. Calling it
// from the io thread would wait forever, and so would calling it with the mutex held when f or an
// earlier handler needs that mutex.
void FakeObs::Impl::run_on_io(std::function<void()> f) {
  std::promise<void> done;
  asio::post(io, [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

// --- Public surface ----------------------------------------------------------

FakeObs::FakeObs(Options options) : impl_(std::make_shared<Impl>()) {
  // Set first, since the address and port below come from here.
  impl_->options = std::move(options);
  impl_->profile[{"Output", "Mode"}] = {"Advanced", "Simple"};
  impl_->profile[{"AdvOut", "TrackIndex"}] = {"1", "1"};
  // A bad address throws here and a port in use throws at bind, both before the thread exists.
  const tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  // Must come before bind to have an effect; it lets a test restart the server on a port it has
  // just used.
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because run returns at once when the io_context has no work.
  spawn(impl_->io, impl_->accept_loop());
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeObs::~FakeObs() {
  // Sockets and acceptor belong to the io thread, so they are closed there. This ends accept_loop
  // and makes the sessions' reads fail.
  impl_->run_on_io([impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& w : impl->sessions)
      if (auto s = w.lock()) s->drop();
  });
  std::unique_ptr<Publisher> publisher;
  {
    std::lock_guard lock(impl_->mutex);
    // Makes pending start and reconnect steps give up instead of launching a new publisher during
    // shutdown.
    ++impl_->output_generation;
    publisher = std::move(impl_->publisher);
  }
  // Destroyed after the lock is released, so that waiting for FFmpeg does not block handlers that
  // need the mutex.
  publisher.reset();
  // The pool is joined before the io_context stops, so publishers already handed to it are gone
  // before the state they refer to is destroyed.
  impl_->blocking.join();
  impl_->io.stop();
  impl_->thread.join();
}

void FakeObs::set_auth(bool on, std::string password) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.auth = on;
  impl_->options.password = std::move(password);
}

void FakeObs::set_profile_parameter(const std::string& category, const std::string& name, Json value,
                                    Json default_value) {
  std::lock_guard lock(impl_->mutex);
  impl_->profile[{category, name}] = {std::move(value), std::move(default_value)};
}

std::optional<std::string> FakeObs::profile_parameter(const std::string& category, const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->profile.find({category, name});
  // An unknown parameter and one whose value is not a string, such as null, both give nullopt.
  if (it == impl_->profile.end() || !it->second.first.is_string()) return std::nullopt;
  return it->second.first.get<std::string>();
}

// Replaces type and settings as a whole, without the merge or the idle check that the request goes
// through.
void FakeObs::set_stream_service(std::string type, Json settings) {
  std::lock_guard lock(impl_->mutex);
  impl_->service_type = std::move(type);
  impl_->service_settings = std::move(settings);
}

Json FakeObs::stream_service() const {
  std::lock_guard lock(impl_->mutex);
  return {{"streamServiceSettings", impl_->service_settings}, {"streamServiceType", impl_->service_type}};
}

void FakeObs::keep_stream_service(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->keep_service = on;
}

void FakeObs::set_recording(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->recording = on;
}

// Sets the reported state without a publisher and without sending events.
void FakeObs::simulate_stream(bool active, std::uint64_t bytes) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->publisher) return;  // a real stream stays in charge
  // The duration restarts only on the change to active, so repeated calls can raise the byte count
  // of the same simulated stream.
  if (active && impl_->output != Impl::Output::active) impl_->started_at = Clock::now();
  // Keeps the delayed steps of an earlier start or stop from overwriting the simulated state.
  ++impl_->output_generation;
  impl_->output = active ? Impl::Output::active : Impl::Output::idle;
  impl_->bytes = bytes;
}

// Acts like the button in OBS itself: the same path as the StartStream request, but with no log
// entry and no rules applied. True means the start was accepted, not that the stream is active
// yet.
bool FakeObs::press_start() {
  bool started = false;
  impl_->run_on_io([&] {
    std::lock_guard lock(impl_->mutex);
    started = impl_->start_stream().code == kSuccess;
  });
  return started;
}

// Returns once the stop is accepted; the output becomes idle later, after the publisher has ended.
bool FakeObs::press_stop() {
  bool stopped = false;
  impl_->run_on_io([&] {
    std::lock_guard lock(impl_->mutex);
    stopped = impl_->stop_stream().code == kSuccess;
  });
  return stopped;
}

bool FakeObs::break_stream(std::chrono::milliseconds retry) {
  bool broken = false;
  impl_->run_on_io([&] { broken = impl_->break_stream(retry); });
  return broken;
}

void FakeObs::set_rule(const std::string& request_type, Rule rule) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules[request_type] = std::move(rule);
}

void FakeObs::patch_response(const std::string& request_type, Json patch) {
  std::lock_guard lock(impl_->mutex);
  impl_->patches[request_type] = std::move(patch);
}

void FakeObs::before_response(const std::string& request_type, std::vector<Frame> frames) {
  std::lock_guard lock(impl_->mutex);
  impl_->befores[request_type] = std::move(frames);
}

// Settings such as keep_stream_service and set_recording are not reset here.
void FakeObs::clear_rules() {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.clear();
  impl_->patches.clear();
  impl_->befores.clear();
}

void FakeObs::emit_event(const std::string& type, Json data) {
  // Returns when the event is queued, not when clients have received it.
  impl_->run_on_io([&] { impl_->broadcast(type, data); });
}

void FakeObs::send_frame(Frame frame) {
  // Goes to identified sessions whatever their subscriptions, with the payload sent as given, so a
  // test can deliver text that is not valid JSON.
  impl_->run_on_io([&] { impl_->each_identified([&](Session& s) { s.enqueue(frame); }); });
}

void FakeObs::drop_all() {
  // The acceptor stays open, so clients can reconnect straight away.
  impl_->run_on_io([&] {
    for (auto& w : impl_->sessions)
      if (auto s = w.lock()) s->drop();
  });
}

int FakeObs::connections_accepted() const { return impl_->accepted.load(); }
// Falls when the session object is destroyed, which can be slightly after its socket closed.
int FakeObs::connections_open() const { return impl_->open.load(); }
int FakeObs::closing_handshakes() const { return impl_->client_closes.load(); }

std::vector<Clock::time_point> FakeObs::connection_times() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accept_times;
}

std::vector<std::string> FakeObs::requests() const {
  // Holds request types only, whereas received returns the raw text of the messages, Identify
  // included.
  std::lock_guard lock(impl_->mutex);
  return impl_->request_log;
}

std::vector<std::string> FakeObs::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received_log;
}

void FakeObs::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->request_log.clear();
  impl_->received_log.clear();
}

bool FakeObs::stream_active() const {
  std::lock_guard lock(impl_->mutex);
  // Also true for a simulated stream and while the output is reconnecting.
  return impl_->output == Impl::Output::active;
}

pid_t FakeObs::publisher_pid() const {
  std::lock_guard lock(impl_->mutex);
  // Gives -1 when there is no publisher or its process has ended.
  return impl_->publisher && impl_->publisher->running() ? impl_->publisher->pid() : -1;
}

std::uint64_t FakeObs::output_bytes() const {
  std::lock_guard lock(impl_->mutex);
  // Reads the live count without saving it; without a publisher the saved count is returned.
  return impl_->publisher ? impl_->publisher->bytes() : impl_->bytes;
}

}  // namespace fake_obs
