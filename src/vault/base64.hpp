// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4).
// Decoding is strict: padding required, no whitespace, no stray bits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vault {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vault
