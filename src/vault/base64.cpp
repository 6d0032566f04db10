/*
 * Converts between byte strings and padded base64, in groups of three bytes and four characters.
 * Decoding is strict, so any text it accepts encodes back to itself.
 */
#include "vault/base64.hpp"

#include <array>
#include <cstdint>

namespace vault {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_index() {
  std::array<int8_t, 256> index{};
  // -1 marks bytes outside the alphabet, '=' included, because 0 is the value of 'A'.
  for (auto& v : index) v = -1;
  for (int i = 0; i < 64; ++i)
    index[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
  return index;
}
constexpr auto INDEX = make_index();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += ALPHABET[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills 8 of the 12 bits in two characters; the last four stay zero.
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty string, not nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Only the end of the last group may be padding; '=' anywhere else reaches INDEX and is
    // refused.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      int8_t d = INDEX[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<uint32_t>(d);
    }
    // Lines the digits up as in a full group: "TQ==" gives 19 and 16, so 1232 << 12 = 0x4D0000,
    // whose top byte is 'M'.
    v <<= 6 * pad;
    // Padding bits must be zero so every byte string has exactly one encoding.
    if (pad == 1 && (v & 0xff) != 0) return std::nullopt;
    // "TR==" leaves 0x1000 here and is refused.
    if (pad == 2 && (v & 0xffff) != 0) return std::nullopt;
    out += static_cast<char>(v >> 16 & 0xff);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace vault
