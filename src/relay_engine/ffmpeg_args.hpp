// FFmpeg command lines of the transform and the level meter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace relay_engine {

// Transform arguments for a mode byte 1..10: video odd = copy, even = 9:16
// re-encode; audio treatment (mode - 1) / 2: 0 copy, 1 mono mix, 2 left,
// 3 right, 4 none.
std::vector<std::string> transform_arguments(std::uint8_t mode);

// Whether the mode's transform copies the video and keeps an audio stream
// (modes 1, 3, 5, 7): its muxer then releases video only as audio comes.
bool copies_video_with_audio(std::uint8_t mode);

// Level meter: FLV audio in, 48 kHz stereo s16le out.
std::vector<std::string> meter_arguments();

}  // namespace relay_engine
