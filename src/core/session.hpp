// The broadcast session record, guarded for the plan.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "core/command_types.hpp"

namespace core {

struct Session {
  std::uint64_t generation = 0;
  bool armed = false;
  bool single = false;
  bool obs_started = false;
};

// Mutex-protected Session with a sticky broken flag: an internal fault while
// the lock is held marks it broken, and every later plan answers "STATE".
class SessionCell {
 public:
  class Guard {
   public:
    Session& operator*() { return cell_.session_; }
    Session* operator->() { return &cell_.session_; }
    bool broken() const { return cell_.broken_; }
    void mark_broken() { cell_.broken_ = true; }

   private:
    friend class SessionCell;
    explicit Guard(SessionCell& cell) : cell_(cell), lock_(cell.mutex_) {}
    SessionCell& cell_;
    std::unique_lock<std::mutex> lock_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  Session session_;
  bool broken_ = false;
};

}  // namespace core
