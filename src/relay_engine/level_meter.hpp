// The audio level meter of one publishing attempt.
//
// `decode_audio` runs a second FFmpeg that decodes the attempt's outgoing
// audio frames (FLV on its standard input, timestamps unchanged) to 48 kHz
// stereo s16le and stores the peak of every 100 ms block (19200 bytes) in the
// level cell. It ends successfully once the meter queue is closed and FFmpeg's
// output has ended, or with the writer's error. Failures are silent to the
// attempt: nobody waits for the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/level_cell.hpp"
#include "relay_engine/queues.hpp"

namespace relay_engine {

inline constexpr std::size_t meter_block_bytes = 19200;  // 4800 stereo s16 sample frames

core::Task<core::Status> decode_audio(MeterQueue::Receiver in, std::shared_ptr<LevelCell> cell);

// Largest absolute sample value (|-32768| counts as 32768) of s16le samples.
std::uint32_t peak_of(std::span<const std::uint8_t> samples);
// 20*log10(peak/32768) in single precision, floored at -96.
float level_db(std::uint32_t peak);

}  // namespace relay_engine
