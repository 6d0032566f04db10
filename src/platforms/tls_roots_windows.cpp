// OpenSSL does not read the Windows certificate stores by itself: every
// certificate of the ROOT system store is added to the context's store. A file
// named by SSL_CERT_FILE is trusted besides, as OpenSSL does on Linux.
#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platforms/tls_roots.hpp"

namespace platforms {

namespace {

// Certificates the store holds that OpenSSL cannot parse are passed over.
int add_windows_roots(X509_STORE* store) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (!system) return 0;
  int added = 0;
  const CERT_CONTEXT* cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(system, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x) continue;
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(system, 0);
  return added;
}

}  // namespace

bool trust_system_roots(boost::asio::ssl::context& context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
  if (!store) return false;
  const int system_roots = add_windows_roots(store);
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file && *file) {
    if (X509_STORE_load_file(store, file) != 1) return system_roots > 0;
    return true;
  }
  return system_roots > 0;
}

}  // namespace platforms
