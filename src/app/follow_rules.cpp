#include "app/follow_rules.hpp"

namespace app {

void FollowRules::connected(bool active) {
  if (active) {
    if (output_ == Output::idle) output_ = Output::spent;
    return;
  }
  if (output_ != Output::idle) stop_due_ = true;
  output_ = Output::idle;
}

void FollowRules::output(std::string_view state) {
  if (state == "OBS_WEBSOCKET_OUTPUT_STARTED") {
    output_ = Output::started;
  } else if (state == "OBS_WEBSOCKET_OUTPUT_STOPPED") {
    output_ = Output::idle;
    stop_due_ = true;
  }
}

FollowAction FollowRules::next(bool input, bool armed) {
  // A stop seen before a later start is acted on first.
  if (stop_due_) {
    stop_due_ = false;
    if (armed) return FollowAction::stop;
  }
  if (output_ != Output::started) return FollowAction::none;
  if (armed) {
    output_ = Output::spent;  // armed from the panel meanwhile: nothing to add
    return FollowAction::none;
  }
  if (!input) return FollowAction::none;  // OBS's stream has not reached the ingest yet
  output_ = Output::spent;
  return FollowAction::start;
}

}  // namespace app
