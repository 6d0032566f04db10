// The monitor's byte-counter arithmetic, kept free of I/O so it can be tested
// on its own.
#pragma once

#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace obs_client {

// `outputBytes` when it is a non-negative integer, otherwise 0.
std::uint64_t output_bytes(const nlohmann::json& stream_status);

// Kilobits per second between two samples of OBS's byte counter. A counter
// that went backwards (OBS restarted its output) gives 0; the result is
// truncated, NaN and negatives become 0, anything beyond the range saturates.
std::uint64_t kilobits_per_second(std::uint64_t previous_bytes, std::uint64_t bytes,
                                  std::chrono::nanoseconds elapsed);

}  // namespace obs_client
