/*
 * Turns text into the base64 of its raw SHA-256 digest; connect_with chains two calls to answer
 * OBS's challenge.
 */
#include <array>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "obs_client/obs_client.hpp"

namespace obs_client {

std::string hash(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  // 32 bytes encode to 44 characters plus the terminating zero EVP writes.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> out{};
  const int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
  // The returned n is 44 and leaves out the terminating zero, so that byte stays out of the
  // string.
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace obs_client
