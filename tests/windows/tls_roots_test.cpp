// Outgoing TLS on Windows trusts the ROOT system store, which OpenSSL does
// not read by itself, and the file SSL_CERT_FILE names, as on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platforms/tls_roots.hpp"

namespace {

// Counts only the certificates in the context's store, which can also hold CRLs. The get0 call
// lends the list, so it must not be freed here.
int certificates_in(boost::asio::ssl::context& context) {
  STACK_OF(X509_OBJECT)* objects =
      X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native_handle()));
  int n = 0;
  for (int k = 0; k < sk_X509_OBJECT_num(objects); ++k)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, k)) == X509_LU_X509) ++n;
  return n;
}

// A throwaway self-signed authority, as PEM.
std::string throwaway_ca() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 20270102);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Valid from now for 3600 seconds, one hour, so each run needs a fresh certificate.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("relaydeck test CA"), -1, -1,
                             0);
  // Issuer equals subject, which makes it self-signed. Signing comes last because the signature
  // covers every field set above.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

TEST(WindowsTlsRoots, TheSystemRootStoreIsLoaded) {
  _putenv_s("SSL_CERT_FILE", "");
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  ASSERT_TRUE(platforms::trust_system_roots(context));
  // The number of roots differs between machines, hence a floor and not an exact count.
  EXPECT_GT(certificates_in(context), 20);
}

TEST(WindowsTlsRoots, SslCertFileIsTrustedBesides) {
  const auto file = std::filesystem::temp_directory_path() / "relaydeck-test-ca.pem";
  // The temporary stream closes at the end of this statement, so the PEM is on disk before
  // trust_system_roots looks for it.
  std::ofstream(file, std::ios::binary) << throwaway_ca();
  _putenv_s("SSL_CERT_FILE", "");
  boost::asio::ssl::context plain(boost::asio::ssl::context::tls_client);
  ASSERT_TRUE(platforms::trust_system_roots(plain));
  _putenv_s("SSL_CERT_FILE", file.string().c_str());
  boost::asio::ssl::context with_file(boost::asio::ssl::context::tls_client);
  ASSERT_TRUE(platforms::trust_system_roots(with_file));
  // Both contexts load the same system roots, so the difference is the one certificate in the
  // file.
  EXPECT_EQ(certificates_in(with_file), certificates_in(plain) + 1);
  _putenv_s("SSL_CERT_FILE", "");
  std::filesystem::remove(file);
}

}  // namespace
