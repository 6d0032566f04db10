// The FFmpeg transform of one publishing attempt.
//
// `process` starts FFmpeg (found only beside the running executable) with the
// arguments of the mode, writes the cached headers and then the bus frames to
// its standard input as FLV (nothing but sequence headers before the first key
// frame; timestamps rebased to that key frame), reads FFmpeg's FLV output back
// into frames on the output queue and turns "drop_frames=" progress lines into
// drop reports. Four activities race: writer, output reader, progress reader
// and exit watch; the first to end ends `process` with its result (an error in
// practice: a bus error, a pipe error, "EOF" or "EXIT"), and the others are
// dropped, which closes the pipes and kills FFmpeg. Cancelling the coroutine
// does the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/header_cache.hpp"
#include "relay_engine/queues.hpp"

namespace relay_engine {

core::Task<core::Status> process(std::uint8_t mode, FrameBus::Receiver sub, HeaderSlots headers,
                                 OutputQueue::Sender out);

// The count of a progress line "drop_frames=N" (rest trimmed of white space,
// optional leading "+", unsigned 32-bit decimal); nothing for any other line.
std::optional<std::uint32_t> parse_drop_frames(std::string_view line);

}  // namespace relay_engine
