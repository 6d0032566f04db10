/*
 * Draws random bytes from OpenSSL and reports a failure as nullopt, so callers must check before
 * using the result.
 */
#include "vault/random.hpp"

#include <openssl/rand.h>

#include <cstring>

namespace vault {

std::optional<std::string> random_bytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    return std::nullopt;
  return out;
}

std::optional<uint64_t> random_u64() {
  auto bytes = random_bytes(sizeof(uint64_t));
  if (!bytes) return std::nullopt;
  uint64_t v;
  // Copies the bytes in host order, which does not matter for a random value.
  std::memcpy(&v, bytes->data(), sizeof v);
  return v;
}

}  // namespace vault
