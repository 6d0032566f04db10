/*
 * Parses and formats the text of a record's header entry and builds the names of its chunks. The
 * first colon splits the text, so "a:b:3" fails on the "b".
 */
#include "vault/header.hpp"

#include <limits>

namespace vault {

std::optional<Header> parse_header(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto digits = text.substr(colon + 1);
  if (digits.empty()) return std::nullopt;
  uint64_t count = 0;
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: 18446744073709551615 is still exact, while a
    // last digit of 6 gives max, and further digits keep it there.
    count = count > (max - d) / 10 ? max : count * 10 + d;
  }
  return Header{std::string(text.substr(0, colon)), count};
}

std::string format_header(const Header& header) {
  return header.generation + ":" + std::to_string(header.count);
}

std::string chunk_name(std::string_view record, std::string_view generation, uint64_t index) {
  std::string name(record);
  name += '-';
  name += generation;
  name += '-';
  name += std::to_string(index);
  return name;
}

}  // namespace vault
