// The certificate authorities outgoing TLS trusts: the system's own roots,
// and the file SSL_CERT_FILE names where it is set (enterprise roots, the
// tests' throwaway CA). One implementation file per operating system.
#pragma once

#include <boost/asio/ssl/context.hpp>

namespace platforms {

// False when the roots cannot be loaded at all.
bool trust_system_roots(boost::asio::ssl::context& context);

}  // namespace platforms
