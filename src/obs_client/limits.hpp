// Every time limit and pause of OBS control, in one place.
#pragma once

#include <chrono>

namespace obs_client::limits {

using namespace std::chrono_literals;

// Monitor: opening its connection, one poll (GetStats + GetStreamStatus), the
// pause after a failed attempt or poll, and the pause after a good poll.
inline constexpr std::chrono::milliseconds monitor_connect = 4s;
inline constexpr std::chrono::milliseconds monitor_poll = 4s;
inline constexpr std::chrono::milliseconds monitor_retry = 2s;
inline constexpr std::chrono::milliseconds monitor_period = 1s;

// A whole stream start or stop, connection included ("OBS" when it passes).
inline constexpr std::chrono::milliseconds command = 7s;
// A whole audio-track read or change ("TIMEOUT" when it passes).
inline constexpr std::chrono::milliseconds obs_track = 6s;

}  // namespace obs_client::limits
