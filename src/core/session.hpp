// The broadcast session record and the coordination singletons of the plan.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "core/permit.hpp"
#include "core/watch.hpp"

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

using Modes = std::array<std::uint8_t, 8>;

Watch<Modes>& plan_watch();
OnePermit& change_permit();
SessionCell& session_cell();

}  // namespace core

// The current mode byte of each destination 0 to 7, watched by the workers.
#define PLAN (::core::plan_watch())
// Held by an operation that changes what is sent to the platforms.
#define CHANGE (::core::change_permit())
#define SESSION (::core::session_cell())
