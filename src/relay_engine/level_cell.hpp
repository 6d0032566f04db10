// The last audio level measured by an attempt's meter; written by the meter,
// copied by the publisher every 100 ms. The lock is held only to copy.
#pragma once

#include <cstdint>
#include <mutex>

namespace relay_engine {

struct Level {
  std::uint64_t levelAt = 0;  // clock_ms of the measurement; 0 before the first
  float db = -96.0f;          // dBFS, -96 to 0
};

class LevelCell {
 public:
  void store(Level level) {
    std::lock_guard lock(mutex_);
    level_ = level;
  }
  Level load() const {
    std::lock_guard lock(mutex_);
    return level_;
  }

 private:
  mutable std::mutex mutex_;
  Level level_;
};

}  // namespace relay_engine
