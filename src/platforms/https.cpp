// One request per connection: resolve, connect, TLS, write, read, all before
// one deadline. Beast's tcp_stream closes the socket when the deadline
// passes, so every pending step ends at once.
#include "platforms/https.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "core/peer_json.hpp"
#include "platforms/tls_client.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Beast's header and body limits leave chunk-size lines, chunk extensions and
// trailers unbounded; the buffer's own maximum covers them (the read fails).
constexpr std::size_t kBufferLimit = kHeaderLimit + kAnswerLimit + 4096;
constexpr auto kGoogleLimit = std::chrono::seconds(12);
constexpr auto kSignInLimit = std::chrono::seconds(15);

http::request<http::string_body> build(const HttpRequest& r) {
  http::request<http::string_body> req{r.post ? http::verb::post : http::verb::get, r.target, 11};
  req.set(http::field::host, r.host);
  req.set(http::field::user_agent, "VARNEK-RELAYDECK");
  req.set(http::field::accept, "application/json");
  req.set(http::field::connection, "close");
  if (!r.bearer.empty()) req.set(http::field::authorization, "Bearer " + r.bearer);
  if (r.post) {
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = r.form;
  }
  // Comes after the body is set, because Content-Length is worked out from the body as it stands
  // at this call.
  req.prepare_payload();
  return req;
}

}  // namespace

core::Result<HttpClient> HttpClient::make(std::chrono::steady_clock::duration limit) {
  auto context = client_context();
  if (!context) return core::fail("NETWORK");
  // The context sits behind a shared pointer, so copies of the client use the same one.
  return HttpClient(std::make_shared<asio::ssl::context>(std::move(*context)), limit);
}

core::Task<core::Result<core::Json>> api(const HttpClient& client, HttpRequest request) {
  // A token comes from a platform's answer: one with line breaks or other
  // controls could add header lines of its own, so it is refused unsent.
  for (char c : request.bearer)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      co_return core::fail("API");
  auto ex = co_await asio::this_coro::executor;
  // One absolute time, taken once and shared by every step: with a 12 s limit, 5 s spent on
  // resolving leave 7 s for connect, handshake, write and read together.
  const auto deadline = std::chrono::steady_clock::now() + client.limit();
  asio::steady_timer resolve_deadline(ex);
  resolve_deadline.expires_at(deadline);
  auto endpoints = co_await resolve_443(request.host, resolve_deadline);
  if (!endpoints) co_return core::fail("NETWORK");

  beast::ssl_stream<beast::tcp_stream> stream(ex, client.tls());
  // Set once on the TCP layer and not renewed, so it also bounds the handshake, write and read
  // that run through the TLS layer above.
  beast::get_lowest_layer(stream).expires_at(deadline);
  auto [connect_ec, ignored_endpoint] =
      co_await beast::get_lowest_layer(stream).async_connect(*endpoints, tuple);
  (void)ignored_endpoint;
  if (connect_ec) co_return core::fail("NETWORK");
  // Has to come before the handshake; a setting made on the stream afterwards would no longer
  // affect it.
  if (!name_server(stream, request.host)) co_return core::fail("NETWORK");
  auto [handshake_ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, tuple);
  if (handshake_ec) co_return core::fail("NETWORK");

  {
    auto req = build(request);
    auto [write_ec, written] = co_await http::async_write(stream, req, tuple);
    (void)written;
    if (write_ec) co_return core::fail("NETWORK");
  }

  beast::flat_buffer buffer(kBufferLimit);
  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kAnswerLimit);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, tuple);
  (void)read;
  if (read_ec == http::error::body_limit) co_return core::fail("API");
  // A timeout is "NETWORK" even in the middle of a body. Any other read error depends on how far
  // the answer got: cut before the headers were complete it is "NETWORK", cut after them it falls
  // to the next line as "API".
  if (read_ec == beast::error::timeout || (read_ec && !parser.is_header_done()))
    co_return core::fail("NETWORK");
  if (read_ec) co_return core::fail("API");  // the body could not be read, or overran the buffer

  const auto status = parser.get().result_int();
  // Statuses such as 200 and 302 pass on to the parser; a 302 carrying an HTML page is then
  // refused there as not being JSON.
  if (status >= 400 && status <= 599) co_return core::fail("API");
  auto body = core::parse_peer_json(parser.get().body());
  if (body.is_discarded()) co_return core::fail("API");
  co_return body;
}

// The sign-in reads "access_token" through this too, so a token answer without one also ends in
// "NO_STREAM".
core::Result<std::string> field(const core::Json& value, std::string_view name) {
  if (!value.is_object()) return core::fail("NO_STREAM");
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return core::fail("NO_STREAM");
  auto text = it->get<std::string>();
  if (text.empty()) return core::fail("NO_STREAM");
  return text;
}

// Walks one object level per name: "cdn.ingestionInfo.streamName" steps into "cdn", then
// "ingestionInfo", then returns "streamName". An empty path returns `value` itself, and an array
// on the way gives nullptr. The result points into `value`, so it is usable only while that
// document lives unchanged.
const core::Json* find_path(const core::Json& value, std::string_view path) {
  const core::Json* at = &value;
  while (!path.empty()) {
    const auto dot = path.find('.');
    const auto name = path.substr(0, dot);
    if (!at->is_object()) return nullptr;
    auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
    // Without a dot, `name` was the whole rest, and the emptied path ends the loop.
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return at;
}

core::Result<HttpClient> google_http() {
  return HttpClient::make(kGoogleLimit);
}
core::Result<HttpClient> sign_in_http() {
  return HttpClient::make(kSignInLimit);
}

}  // namespace platforms
