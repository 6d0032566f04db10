/*
 * Trims, searches and counts UTF-8 text by code point, without copying it. The public functions
 * share one forward decoder; a byte it rejects ends the trimming, but is stepped over singly when
 * searching or counting. Trimming the back has to probe for a start byte.
 */
#include "platforms/text.hpp"

#include <cstdint>
#include <optional>

namespace platforms {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `pos`; its length in bytes goes to `len`.
std::optional<char32_t> decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t n = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    c = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // For C2 A0 the lead byte leaves 2, and (2 << 6) | 0x20 gives 0xA0, the no-break space.
    c = (c << 6) | (b & 0x3F);
  }
  len = n;
  return c;
}

// Length of the white-space code point ending at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
    std::size_t len = 0;
    auto c = decode_at(s, end - n, len);
    // The length must match: in 20 80 the two-byte try decodes just the space, so the stray 80 is
    // not trimmed.
    if (c && len == n) return is_white_space(*c) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    auto c = decode_at(text, begin, len);
    if (!c || !is_white_space(*c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  // The result points into the caller's bytes and lasts only as long as they do; all-white text
  // gives an empty view.
  return text.substr(begin, end - begin);
}

bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 1;
    auto c = decode_at(text, pos, len);
    if (c && is_white_space(*c)) return true;
    pos += c ? len : 1;
  }
  return false;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    std::size_t len = 1;
    // C3 A9 FF counts as two: one two-byte character, then one rejected byte.
    pos += decode_at(text, pos, len) ? len : 1;
  }
  return n;
}

}  // namespace platforms
