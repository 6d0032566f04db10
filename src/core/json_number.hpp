// Whole non-negative JSON numbers. nlohmann/json keeps a whole number as
// unsigned or signed depending on how it was parsed or built, so both kinds
// are read; fractions, negative numbers and other types are not numbers here.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace core {

inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace core
