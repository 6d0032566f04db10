// OpenSSL's default paths are the system's roots; it reads SSL_CERT_FILE itself.
#include "platforms/tls_roots.hpp"

namespace platforms {

bool trust_system_roots(boost::asio::ssl::context& context) {
  boost::system::error_code ec;
  context.set_default_verify_paths(ec);
  return !ec;
}

}  // namespace platforms
