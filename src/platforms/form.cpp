/*
 * Converts names and values to URL text and back, one byte at a time and without shared state.
 * Encoding escapes each name and value before joining them, and decoding splits before it
 * unescapes, so an escaped "&" or "=" inside a value never acts as a separator.
 */
#include "platforms/form.hpp"

#include "vault/base64.hpp"

namespace platforms {

namespace {

// The digit's value, or -1, which form_unescape takes as the sign of a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass, so decoded text is not decoded again: "%2541" gives "%41". An escape cut off by the
// end, as in "a%4", fails the length test and is copied as it stands.
std::string form_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && k + 2 < text.size() && hex_value(text[k + 1]) >= 0 &&
               hex_value(text[k + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[k + 1]) * 16 + hex_value(text[k + 2])));
      k += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string form_escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (char c : value) {
    // Unsigned, because a negative char would index before kHex: byte 0xC3 gives 12 and 3, so
    // "%C3".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
        b == '-' || b == '.' || b == '_') {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair adds "=", so only the first pair finds `out` empty.
    if (!out.empty()) out.push_back('&');
    out += form_escape(name);
    out.push_back('=');
    out += form_escape(value);
  }
  return out;
}

std::map<std::string, std::string> form_decode(std::string_view query) {
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    auto name = form_unescape(part.substr(0, eq));
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c"; without one the value is empty.
    auto value = eq == std::string_view::npos ? std::string{} : form_unescape(part.substr(eq + 1));
    pairs[std::move(name)] = std::move(value);
  }
  return pairs;
}

std::string base64url(std::string_view bytes) {
  std::string text = vault::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace platforms

namespace platforms {

// Unlike form_escape, writes a space as "%20", since "+" in a path is a literal plus.
std::string path_segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace platforms
