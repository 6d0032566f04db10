#include "obs_client/rate.hpp"

#include <cmath>
#include <limits>

#include "core/json_number.hpp"
#include "obs_client/json_path.hpp"

namespace obs_client {

std::uint64_t output_bytes(const nlohmann::json& stream_status) {
  const nlohmann::json* bytes = find(stream_status, {"outputBytes"});
  if (!bytes) return 0;
  return core::non_negative_integer(*bytes).value_or(0);
}

std::uint64_t kilobits_per_second(std::uint64_t previous_bytes, std::uint64_t bytes,
                                  std::chrono::nanoseconds elapsed) {
  const std::uint64_t delta = bytes >= previous_bytes ? bytes - previous_bytes : 0;
  const double seconds = static_cast<double>(std::max<std::int64_t>(elapsed.count(), 0)) / 1e9;
  // 8 bits to the byte, 1000 bits to the kilobit. Zero elapsed time gives
  // infinity (saturated) or NaN (0), never a trap.
  const double rate = static_cast<double>(delta) * 0.008 / seconds;
  if (std::isnan(rate) || rate <= 0.0) return 0;
  // 2^64 is the first double beyond the range.
  if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

}  // namespace obs_client
