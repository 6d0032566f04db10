// The reachability check: resolve, connect to each address of host:443 in
// turn, then a TLS client handshake with the default client settings (SNI,
// chain against the system roots, host name check; TLS 1.2 at least), all
// before one deadline.
#include <chrono>
#include <ctime>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

NetCause resolve_cause(const boost::system::error_code& ec) {
  if (ec == asio::error::host_not_found || ec == asio::error::no_data)
    return NetCause::name_not_found;
  return NetCause::name_failed;
}

NetCause connect_cause(const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused) return NetCause::refused;
  if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable)
    return NetCause::unreachable;
  if (ec == asio::error::timed_out) return NetCause::connect_timeout;
  return NetCause::refused;  // reset, access denied by a firewall: refused all the same
}

std::string utc_date(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm) ? std::string(text)
                                                                     : std::string();
}

std::string common_name(X509_NAME* name) {
  char text[256];
  const int n = name ? X509_NAME_get_text_by_NID(name, NID_commonName, text, sizeof text) : -1;
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// The DNS names a certificate was issued for (at most three), or its common name.
std::string certificate_names(X509* cert) {
  std::string names;
  auto* sans =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (sans) {
    int shown = 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(sans) && shown < 3; ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
      if (g->type != GEN_DNS) continue;
      const auto* s = g->d.dNSName;
      if (!names.empty()) names += ", ";
      names.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                   static_cast<std::size_t>(ASN1_STRING_length(s)));
      ++shown;
    }
    GENERAL_NAMES_free(sans);
  }
  return names.empty() ? common_name(X509_get_subject_name(cert)) : names;
}

// OpenSSL's verdict on the chain and the host name, recorded as it is made.
void record_verdict(ConnectEvidence& evidence, int error, X509* cert) {
  if (evidence.tls != TlsCause::none) return;  // the first failure is the cause
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      evidence.tls = TlsCause::expired;
      evidence.detail = utc_date(cert ? X509_get0_notAfter(cert) : nullptr);
      return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      evidence.tls = TlsCause::not_yet_valid;
      evidence.detail = utc_date(cert ? X509_get0_notBefore(cert) : nullptr);
      return;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      evidence.tls = TlsCause::unknown_ca;
      evidence.detail = cert ? common_name(X509_get_issuer_name(cert)) : std::string();
      return;
    default:
      evidence.tls = TlsCause::other;
      evidence.detail = X509_verify_cert_error_string(error);
  }
}

// The chain check and the host name check of `name_server`, with the verdict
// kept in `evidence`. Only for the handshake: `tls` puts the plain check back
// before the stream leaves it, so nothing refers to `evidence` later.
void record_verification(TlsStream& stream, const std::string& host, ConnectEvidence& evidence) {
  stream.set_verify_callback([host, &evidence](bool preverified, ssl::verify_context& ctx) {
    X509_STORE_CTX* store = ctx.native_handle();
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (!preverified) {
      record_verdict(evidence, X509_STORE_CTX_get_error(store), cert);
      return false;
    }
    if (ssl::host_name_verification(host)(preverified, ctx)) return true;
    if (evidence.tls == TlsCause::none) {
      evidence.tls = TlsCause::wrong_name;
      evidence.detail = cert ? certificate_names(cert) : std::string();
    }
    return false;
  });
}

// A handshake that failed without a verdict on the certificate: the version
// the server wanted, or OpenSSL's reason.
void record_handshake_failure(ConnectEvidence& evidence, const boost::system::error_code& ec) {
  if (evidence.tls != TlsCause::none) return;
  if (ec.category() == asio::error::get_ssl_category()) {
    const auto reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
    if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
        reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_UNSUPPORTED_SSL_VERSION) {
      evidence.tls = TlsCause::version;
    } else {
      evidence.tls = TlsCause::other;
    }
    const char* text = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    evidence.detail = text ? text : ec.message();
    return;
  }
  evidence.tls = TlsCause::other;
  evidence.detail = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated
                        ? "conexión cerrada durante el cifrado"
                        : ec.message();
}

std::string endpoint_text(const tcp::endpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

}  // namespace

// Each step races the one deadline timer (core::within): whichever ends
// first cancels the other, and the step completes once both have.

// getaddrinfo cannot be interrupted, so a resolution that outlives the
// deadline is left to finish on its own and its answer dropped; the handler
// owns the resolver until then.
core::Task<core::Result<Endpoints>> resolve_443(const std::string& host,
                                                asio::steady_timer& deadline,
                                                ConnectEvidence* evidence) {
  auto ex = co_await asio::this_coro::executor;
  auto answer = std::make_shared<ResolveChannel>(ex, 1);
  auto resolver = std::make_shared<tcp::resolver>(ex);
  resolver->async_resolve(host, "443", tcp::resolver::numeric_service,
                          [answer, resolver](boost::system::error_code ec, Endpoints found) mutable {
                            answer->try_send(ec, std::move(found));
                            resolver.reset();
                          });
  auto answered = co_await core::within(answer->async_receive(asio::deferred), deadline, "TIMEOUT");
  if (!answered) {
    if (evidence) evidence->net = NetCause::name_timeout;
    co_return answered.take_error();
  }
  auto& [ec, found] = *answered;
  if (ec || found.empty()) {
    if (evidence) evidence->net = ec ? resolve_cause(ec) : NetCause::name_not_found;
    co_return core::fail("TCP");
  }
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
  ConnectEvidence unused;
  co_return co_await tls(std::move(url), unused);
}

core::Task<core::Result<std::unique_ptr<TlsStream>>> tls(std::string url,
                                                         ConnectEvidence& evidence) {
  auto parsed = parse(url);
  if (!parsed) co_return parsed.take_error();
  const std::string host = parsed->host;

  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex);
  deadline.expires_after(kCheckLimit);

  auto endpoints = co_await resolve_443(host, deadline, &evidence);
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
    evidence.address = endpoint_text(entry.endpoint());
    auto connect_ec = co_await core::within(
        stream->next_layer().async_connect(entry.endpoint(), asio::deferred), deadline, "TIMEOUT");
    if (!connect_ec) {
      evidence.net = NetCause::connect_timeout;
      co_return connect_ec.take_error();
    }
    if (!*connect_ec) {
      connected = true;
      break;
    }
    evidence.net = connect_cause(*connect_ec);
  }
  if (!connected) co_return core::fail("TCP");
  evidence.net = NetCause::none;

  if (auto named = name_server(*stream, host); !named) co_return named.take_error();
  record_verification(*stream, host, evidence);

  auto handshake_ec = co_await core::within(
      stream->async_handshake(ssl::stream_base::client, asio::deferred), deadline, "TIMEOUT");
  if (!handshake_ec) {
    evidence.net = NetCause::tls_timeout;
    co_return handshake_ec.take_error();
  }
  if (*handshake_ec) {
    record_handshake_failure(evidence, *handshake_ec);
    co_return core::fail("TLS");
  }
  stream->set_verify_callback(ssl::host_name_verification(host));
  co_return std::move(stream);
}

}  // namespace platforms
