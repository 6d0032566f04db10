// What the reachability check saw when it failed: which step, the system's or
// OpenSSL's own verdict and the figure behind it (an address, a date, the
// names on a certificate). The check fills it; the relay's diagnosis turns it
// into the producer's words. Nothing secret is ever recorded here.
#pragma once

#include <cstdint>
#include <string>

namespace platforms {

enum class NetCause : std::uint8_t {
  none,
  name_not_found,   // the resolver answered that the name does not exist
  name_failed,      // the resolver failed otherwise (no server, no answer)
  name_timeout,     // no answer from the resolver within the limit
  refused,          // every address refused the connection
  unreachable,      // no route to the network or host
  connect_timeout,  // no address answered within the limit
  tls_timeout,      // connected, but the TLS handshake did not end within the limit
};

enum class TlsCause : std::uint8_t {
  none,
  expired,        // a certificate of the chain is past its end date
  not_yet_valid,  // ... or before its start date
  wrong_name,     // the server's certificate is for other names
  unknown_ca,     // the chain leads to no trusted root
  version,        // the server wants a TLS version older than 1.2
  other,          // anything else the handshake refused
};

struct ConnectEvidence {
  NetCause net = NetCause::none;
  TlsCause tls = TlsCause::none;
  std::string address;  // the address that refused or did not answer ("127.0.0.1:443")
  // The certificate's figure: the date for expired/not yet valid, the names it
  // was issued for, the issuer, or OpenSSL's reason text.
  std::string detail;
};

}  // namespace platforms
