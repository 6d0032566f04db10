// Cryptographically secure random bytes (OpenSSL's DRBG).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vault {

std::optional<std::string> random_bytes(size_t count);
std::optional<uint64_t> random_u64();

}  // namespace vault
