// Wipes a string holding a secret or key material before it is freed, on
// every way out of the scope.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace vault {

struct Wipe {
  std::string& s;
  ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
};

}  // namespace vault
