#pragma once
#include <cstdint>

namespace core {

// Whole milliseconds since the first call anywhere in the process (monotonic).
// Every time stamp in the status document uses this clock.
std::uint64_t clock_ms();

}  // namespace core
