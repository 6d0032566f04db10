/*
 * Counts open brackets in one pass over the raw text, and only text that passes reaches the
 * nlohmann parser.
 */
#include "core/peer_json.hpp"

namespace core {

bool nests_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Counted before the comparison: with a limit of 2, [[]] passes and [[[ fails at its third
        // bracket.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned depth below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

nlohmann::json parse_peer_json(std::string_view text) {
  if (!nests_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace core
