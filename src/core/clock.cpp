/*
 * Subtracts a function-local static anchor, initialised once even under concurrent first calls,
 * from the steady clock's current reading.
 */
#include "core/clock.hpp"

#include <chrono>

namespace core {

std::uint64_t clock_ms() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point anchor = clock::now();
  const auto elapsed = clock::now() - anchor;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace core
