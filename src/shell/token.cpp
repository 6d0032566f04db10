/*
 * Draws random bytes, regroups them into six-bit characters and wipes the byte buffer before
 * returning.
 */
#include "shell/token.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace shell {

std::string make_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // Spent bits shift out of the top; at most 12 are pending.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  // 256 bits fill 42 characters and leave 4 bits, shifted left by 2 for the 43rd.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

}  // namespace shell
