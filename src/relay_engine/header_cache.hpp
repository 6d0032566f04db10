// The latest audio and video sequence headers of one ingest session, so a
// destination that joins late can start its FFmpeg input with them.
// Slot 0 audio, slot 1 video (slot = kind - 8). The lock is held only to copy.
#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "relay_engine/frame.hpp"

namespace relay_engine {

using HeaderSlots = std::array<std::optional<Frame>, 2>;

class HeaderCache {
 public:
  // Replaces the slot of the frame's kind; frames of other kinds are ignored.
  void replace(const Frame& frame) {
    if (frame.kind != kind_audio && frame.kind != kind_video) return;
    std::lock_guard lock(mutex_);
    slots_[frame.kind - kind_audio] = frame;
  }

  HeaderSlots copy() const {
    std::lock_guard lock(mutex_);
    return slots_;
  }

 private:
  mutable std::mutex mutex_;
  HeaderSlots slots_;
};

}  // namespace relay_engine
