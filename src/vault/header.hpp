// The header entry of a record: "<generation>:<count>". The generation is
// kept as text (chunk names are built from it as written); the count is an
// unsigned decimal, saturating so an absurd count still reads as "many".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vault {

inline constexpr size_t CHUNK_CHARS = 900;
inline constexpr uint64_t MAX_CHUNKS = 100;

struct Header {
  std::string generation;
  uint64_t count = 0;
};

// nullopt when there is no ":" or the count is not all decimal digits.
std::optional<Header> parse_header(std::string_view text);
std::string format_header(const Header& header);
std::string chunk_name(std::string_view record, std::string_view generation, uint64_t index);

}  // namespace vault
