// The FFmpeg transform of one publishing attempt.
//
// `process` starts FFmpeg (found only beside the running executable) with the
// arguments of the mode, writes the cached headers and then the bus frames to
// its standard input as FLV (nothing but sequence headers before the first key
// frame; timestamps rebased to that key frame; copied video written together
// with the next audio frame, see VideoHold), reads FFmpeg's FLV output back
// into frames on the output queue and turns "drop_frames=" progress lines into
// drop reports. Four activities race: writer, output reader, progress reader
// and exit watch; the first to end ends `process` with its result (an error in
// practice: a bus error, a pipe error, "EOF" or "EXIT"), and the others are
// dropped, which closes the pipes and kills FFmpeg. Cancelling the coroutine
// does the same.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/child_process.hpp"
#include "relay_engine/diagnosis.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/header_cache.hpp"
#include "relay_engine/queues.hpp"

namespace relay_engine {

// How the transform ended, for the diagnosis: filled once, when `process`
// ends (the transform runs on another thread than its reader).
struct TransformReport {
  mutable std::mutex mutex;
  TransformEnd end;
  TransformEnd get() const {
    std::lock_guard lock(mutex);
    return end;
  }
};

core::Task<core::Status> process(std::uint8_t mode, FrameBus::Receiver sub, HeaderSlots headers,
                                 OutputQueue::Sender out,
                                 std::shared_ptr<TransformReport> report = nullptr);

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

// When FFmpeg copies the video and keeps the audio, its muxer interleaves by
// timestamp: a video packet leaves only once an audio packet at least as late
// is in. A video frame written before that audio frame only makes FFmpeg
// release the audio frame before it, at the cost of a write and a wake-up of
// FFmpeg. Such a frame may wait in the writer's batch and go with the next
// audio frame: half the writes and wake-ups, and the video leaves FFmpeg when
// it did (the audio frame before it goes with it, up to one audio frame
// later). It never waits when the audio already written is as late (FFmpeg
// would release it at once), nor when no audio has come for more than
// `max_audio_gap` ms of stream time (no audio, or a stalled audio track).
class VideoHold {
 public:
  static constexpr std::uint32_t max_audio_gap = 100;

  explicit VideoHold(bool enabled) : enabled_(enabled) {}
  // Called for every frame written, in order, with the timestamp it is
  // written with: whether it may wait for the next audio frame.
  bool may_wait(std::uint8_t kind, std::uint32_t timestamp);

 private:
  bool enabled_;
  bool audio_seen_ = false;
  std::uint32_t last_audio_ = 0;
};

// The writer activity on its own: the file header, the cached headers (audio
// slot, then video slot) and then the bus frames, through the gate, into
// `in`; with `video_waits_for_audio`, video frames are held as VideoHold
// says. Ends with the bus error or "WRITE"; frames received before it are
// written first.
core::Task<core::Status> write_transform_input(ChildProcess::Pipe& in, FrameBus::Receiver& sub,
                                               const HeaderSlots& headers,
                                               bool video_waits_for_audio = false);

// The count of a progress line "drop_frames=N" (rest trimmed of white space,
// optional leading "+", unsigned 32-bit decimal); nothing for any other line.
std::optional<std::uint32_t> parse_drop_frames(std::string_view line);

// FFmpeg's error lines on standard error, as opposed to its -progress lines
// ("key=value"): the first few are kept for the diagnosis.
bool is_log_line(std::string_view line);

// How a transform result and FFmpeg's exit status read for the diagnosis.
TransformEnd::How transform_end(const core::Status& result);
int exit_code(int wait_status);

}  // namespace relay_engine
