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
#include "relay_engine/child_process.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/header_cache.hpp"
#include "relay_engine/queues.hpp"

namespace relay_engine {

core::Task<core::Status> process(std::uint8_t mode, FrameBus::Receiver sub, HeaderSlots headers,
                                 OutputQueue::Sender out);

// The writer's key-frame gate and timestamp rebase: before the first key
// frame only sequence headers pass (timestamp 0); from it on every frame
// passes with its timestamp relative to that key frame (0 when earlier).
class KeyFrameGate {
 public:
  // The timestamp to write the frame with, or nothing to drop it.
  std::optional<std::uint32_t> admit(const Frame& frame);

 private:
  bool started_ = false;
  std::uint32_t base_ = 0;
};

// The writer activity on its own: the file header, the cached headers (audio
// slot, then video slot) and then the bus frames, through the gate, into
// `in`. Ends with the bus error or "WRITE".
core::Task<core::Status> write_transform_input(ChildProcess::Pipe& in, FrameBus::Receiver& sub,
                                               const HeaderSlots& headers);

// The count of a progress line "drop_frames=N" (rest trimmed of white space,
// optional leading "+", unsigned 32-bit decimal); nothing for any other line.
std::optional<std::uint32_t> parse_drop_frames(std::string_view line);

}  // namespace relay_engine
