// The reachability check: resolve, connect to each address of host:443 in
// turn, then a TLS client handshake with the default client settings (SNI,
// chain against the system roots, host name check; TLS 1.2 at least), all
// before one deadline.
#include <chrono>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

#include "core/deadline.hpp"
#include "platforms/destination.hpp"
#include "platforms/tls_client.hpp"
#include "platforms/tls_roots.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
constexpr auto kCheckLimit = std::chrono::seconds(6);

using ResolveChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Endpoints)>;

}  // namespace

// Each step races the one deadline timer (core::within): whichever ends
// first cancels the other, and the step completes once both have.

// getaddrinfo cannot be interrupted, so a resolution that outlives the
// deadline is left to finish on its own and its answer dropped; the handler
// owns the resolver until then.
core::Task<core::Result<Endpoints>> resolve_443(const std::string& host, asio::steady_timer& deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto answer = std::make_shared<ResolveChannel>(ex, 1);
  auto resolver = std::make_shared<tcp::resolver>(ex);
  resolver->async_resolve(host, "443", tcp::resolver::numeric_service,
                          [answer, resolver](boost::system::error_code ec, Endpoints found) mutable {
                            answer->try_send(ec, std::move(found));
                            resolver.reset();
                          });
  auto answered = co_await core::within(answer->async_receive(asio::deferred), deadline, "TIMEOUT");
  if (!answered) co_return answered.take_error();
  auto& [ec, found] = *answered;
  if (ec || found.empty()) co_return core::fail("TCP");
  co_return std::move(found);
}

core::Result<ssl::context> client_context() {
  ssl::context context(ssl::context::tls_client);
  if (!trust_system_roots(context)) return core::fail("TLS");
  context.set_verify_mode(ssl::verify_peer);
  // Whatever the system's OpenSSL configuration allows, nothing older than TLS 1.2.
  if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) return core::fail("TLS");
  return context;
}

core::Task<core::Result<std::unique_ptr<TlsStream>>> tls(std::string url) {
  auto parsed = parse(url);
  if (!parsed) co_return parsed.take_error();
  const std::string host = parsed->host;

  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex);
  deadline.expires_after(kCheckLimit);

  auto endpoints = co_await resolve_443(host, deadline);
  if (!endpoints) co_return endpoints.take_error();

  // The stream takes its own reference to the context's SSL_CTX, so the
  // context may end with this call. Roots are read per check, so a changed
  // SSL_CERT_FILE (tests, enterprise roots) takes effect at once.
  auto context = client_context();
  if (!context) co_return context.take_error();
  auto stream = std::make_unique<TlsStream>(ex, *context);
  boost::system::error_code ec;

  bool connected = false;
  for (const auto& entry : *endpoints) {
    if (stream->next_layer().is_open()) stream->next_layer().close(ec);
    auto connect_ec = co_await core::within(
        stream->next_layer().async_connect(entry.endpoint(), asio::deferred), deadline, "TIMEOUT");
    if (!connect_ec) co_return connect_ec.take_error();
    if (!*connect_ec) {
      connected = true;
      break;
    }
  }
  if (!connected) co_return core::fail("TCP");

  if (auto named = name_server(*stream, host); !named) co_return named.take_error();

  auto handshake_ec = co_await core::within(
      stream->async_handshake(ssl::stream_base::client, asio::deferred), deadline, "TIMEOUT");
  if (!handshake_ec) co_return handshake_ec.take_error();
  if (*handshake_ec) co_return core::fail("TLS");
  co_return std::move(stream);
}

}  // namespace platforms
