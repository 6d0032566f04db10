// When following OBS starts or stops the broadcast, as rules over what the
// follower has seen: OBS's stream output (its StreamStateChanged states and
// the `outputActive` of a fresh connection) and, at each step, whether a
// publisher reaches the local ingest and whether the plan is armed. No I/O.
//
// - A start OBS was seen to make (OUTPUT_STARTED) is followed once, when its
//   stream has reached the ingest and nothing is armed. Whatever becomes of
//   that one start (armed, failed, or later stopped from the panel), nothing
//   more is armed until OBS stops and starts again: the panel wins, and a
//   failure is never retried in a loop.
// - RECONNECTING / RECONNECTED are neither a stop nor a start: OBS keeps its
//   output while its RTMP connection comes back, and so does the show.
// - OUTPUT_STOPPED disarms an armed plan. So does a fresh connection finding
//   the output inactive after one was known active (the STOPPED event went by
//   while the follower could not see OBS).
// - An output already active when the follower first sees it was started
//   unseen: it arms nothing.
#pragma once

#include <string_view>

namespace app {

enum class FollowAction { none, start, stop };

class FollowRules {
 public:
  // A new connection's first look: OBS's `outputActive` then.
  void connected(bool active);
  // The `outputState` of a StreamStateChanged event.
  void output(std::string_view state);
  // What to do now. Call again after acting, until it answers none.
  FollowAction next(bool input, bool armed);
  // OBS streams and its start has been used up: nothing is armed until OBS
  // stops and starts again.
  bool held() const { return output_ == Output::spent; }

 private:
  enum class Output {
    idle,     // not streaming, or not known to be
    started,  // started while watched; that start is still to be followed
    spent,    // streaming, its start followed, refused, failed or never seen
  };
  Output output_ = Output::idle;
  bool stop_due_ = false;
};

}  // namespace app
