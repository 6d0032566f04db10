// The TLS client settings every platform connection shares (the destination
// check, the probe and the HTTPS client of the platform APIs): the system's
// trusted roots (SSL_CERT_FILE honoured), server name indication and the host
// name check, nothing else.
#pragma once

#include <string>

#include <openssl/ssl.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "platforms/connect_evidence.hpp"

namespace platforms {

// A client context with the default verify paths and peer verification;
// "TLS" when the roots cannot be set up.
core::Result<boost::asio::ssl::context> client_context();

// Server name indication (names only; an address literal is checked against
// the certificate's IP entries) and the host name check, before the handshake.
template <class Stream>  // an asio or Beast TLS stream
core::Status name_server(Stream& stream, const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  const bool literal = !ec;
  if (!literal && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1)
    return core::fail("TLS");
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return {};
}

using Endpoints = boost::asio::ip::tcp::resolver::results_type;

// The addresses of host:443, racing `deadline`: "TIMEOUT" when it passes
// first, "TCP" when nothing resolves (why, in `evidence` when given).
core::Task<core::Result<Endpoints>> resolve_443(const std::string& host,
                                                boost::asio::steady_timer& deadline,
                                                ConnectEvidence* evidence = nullptr);

}  // namespace platforms
