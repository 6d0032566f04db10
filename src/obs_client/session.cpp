// The client side of obs-websocket 5: open and identify, read, send, request.
#include <initializer_list>
#include <optional>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "core/peer_json.hpp"
#include "obs_client/connection_impl.hpp"
#include "obs_client/json_path.hpp"
#include "vault/vault.hpp"

namespace obs_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto routine = asio::as_tuple(asio::use_awaitable);

// The server address is fixed: OBS's own WebSocket server on the loopback.
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kPort = "4455";

// Opcodes of obs-websocket 5 used here.
constexpr int kIdentify = 1;
constexpr int kIdentified = 2;
constexpr int kEvent = 5;
constexpr int kRequest = 6;
constexpr int kRequestResponse = 7;
// Event subscriptions: Scenes (4) + Transitions (16) + Outputs (64).
constexpr int kEventSubscriptions = 84;
// obs-websocket's close codes for a refused Identify.
constexpr std::uint16_t kAuthenticationFailed = 4009;
constexpr std::uint16_t kUnsupportedRpcVersion = 4010;

std::optional<std::int64_t> opcode(const Json& message) {
  const Json* op = find(message, {"op"});
  if (!op || !op->is_number_integer()) return std::nullopt;
  return op->get<std::int64_t>();
}

// Only its change is watched, so any fresh number serves.
std::uint32_t fresh_transition() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

core::Task<core::Result<Connection>> connect_with(core::StatusDocument& document,
                                                  std::string password) {
  // Every failure keeps its plain code, which callers act on; `obsProblem`
  // gets the finer reason where OBS's answer (or its silence) tells one.
  auto failed = [&document](std::string code, const char* problem = nullptr) {
    document.set("obsProblem", problem ? problem : code);
    return core::fail(std::move(code));
  };
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rerr, endpoints] = co_await resolver.async_resolve(kHost, kPort, routine);
  if (rerr) co_return failed("OBS");

  Connection conn(std::make_unique<Connection::Impl>(ex, document));
  auto& ws = conn.impl().ws;
  auto [cerr, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, routine);
  // Nothing accepts on the port: OBS is closed or its server is off.
  if (cerr) co_return failed("OBS", "OBS_PORT");
  auto [herr] = co_await ws.async_handshake(std::string(kHost) + ":" + kPort, "/", routine);
  if (herr) co_return failed("OBS");

  auto hello = co_await read(conn);
  if (!hello) co_return failed(hello.error());
  // The Hello's op is not checked; only its challenge matters.
  const std::string* salt = string_at(find(*hello, {"d", "authentication", "salt"}));
  const std::string* challenge = string_at(find(*hello, {"d", "authentication", "challenge"}));
  // Without a challenge OBS has authentication switched off, which we refuse.
  if (!salt || !challenge) co_return failed("AUTH");

  const std::string secret = hash(password + *salt);
  Json identify = {{"op", kIdentify},
                   {"d", {{"rpcVersion", 1}, {"authentication", hash(secret + *challenge)}, {"eventSubscriptions", kEventSubscriptions}}}};
  if (auto sent = co_await send(conn, identify); !sent) co_return failed(sent.error());

  // A wrong password makes OBS close the connection: "OBS" from read. Its
  // close code tells a wrong password from a protocol version it refuses.
  auto identified = co_await read(conn);
  if (!identified) {
    const auto refused = ws.reason().code;
    if (refused == kAuthenticationFailed) co_return failed(identified.error(), "OBS_PASSWORD");
    if (refused == kUnsupportedRpcVersion) co_return failed(identified.error(), "OBS_VERSION");
    co_return failed(identified.error());
  }
  if (opcode(*identified) != kIdentified) co_return failed("AUTH");
  document.set("obsProblem", nullptr);
  co_return std::move(conn);
}

core::Task<core::Result<Connection>> connect(core::StatusDocument& document) {
  auto password = vault::get("obs");
  if (!password) co_return password.take_error();
  co_return co_await connect_with(document, std::move(*password));
}

core::Task<core::Result<Json>> read(Connection& conn) {
  auto& impl = conn.impl();
  for (;;) {
    impl.buffer.clear();
    // Beast answers pings and swallows pongs itself. A close frame ends the
    // read with an error: nothing can follow it, so it is the end of stream.
    auto [err, n] = co_await impl.ws.async_read(impl.buffer, routine);
    if (err) co_return core::fail("OBS");
    if (!impl.ws.got_text()) continue;
    auto parsed = core::parse_peer_json(beast::buffers_to_string(impl.buffer.data()));
    if (parsed.is_discarded()) co_return core::fail("OBS");
    co_return parsed;
  }
}

core::Task<core::Status> send(Connection& conn, const Json& message) {
  auto& ws = conn.impl().ws;
  // Invalid UTF-8 in a caller's value is replaced rather than thrown.
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  ws.text(true);
  auto [err, n] = co_await ws.async_write(asio::buffer(text), routine);
  if (err) co_return core::fail("OBS");
  co_return core::Status{};
}

core::Task<core::Result<Json>> request(Connection& conn, std::string type, Json data) {
  Json message = {{"op", kRequest}, {"d", {{"requestType", type}, {"requestId", type}, {"requestData", std::move(data)}}}};
  if (auto sent = co_await send(conn, message); !sent) co_return sent.take_error();
  for (;;) {
    auto next = co_await read(conn);
    if (!next) co_return next.take_error();
    Json& m = *next;
    const auto op = opcode(m);
    if (op == kEvent) {
      const std::string* event = string_at(find(m, {"d", "eventType"}));
      if (!event) continue;
      if (*event == "SceneTransitionEnded") {
        conn.impl().document.set("transition", fresh_transition());
      } else if (*event == "StreamStateChanged") {
        conn.impl().document.set("live", copy_at(m, {"d", "eventData", "outputActive"}));
      }
    } else if (op == kRequestResponse) {
      if (!boolean_is(m, {"d", "requestStatus", "result"}, true)) co_return core::fail("OBS_REQUEST");
      co_return take_at(m, {"d", "responseData"});
    }
  }
}

}  // namespace obs_client
