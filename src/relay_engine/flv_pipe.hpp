// FLV over a pipe to and from FFmpeg.
//
// Writing: one gather write per tag (header, the frame's own payload buffer,
// previous tag size), so the payload is never copied into a new buffer.
// Reading: each tag's payload is read straight from the pipe into the buffer
// that becomes the Frame's data; the file header and the previous tag sizes
// are skipped unchecked.
#pragma once

#include <array>
#include <cstdint>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/child_process.hpp"
#include "relay_engine/frame.hpp"

namespace relay_engine {

using Pipe = ChildProcess::Pipe;

// The 13-byte FLV file header with the given flags (0x05 audio+video, 0x04 audio).
core::Task<core::Status> write_flv_header(Pipe& pipe, std::uint8_t flags);

// One tag of the frame's kind carrying its payload, with `timestamp`.
// Error "WRITE" when the pipe is broken or closed.
core::Task<core::Status> write_flv_tag(Pipe& pipe, const Frame& frame, std::uint32_t timestamp);

// Reads the tags of an FLV stream, any type; the caller filters. A Frame
// whose kind is the tag type (18 for script data) is returned per tag.
class FlvReader {
 public:
  explicit FlvReader(Pipe& pipe) : pipe_(pipe) {}
  // Errors: "EOF" (output ended, also in the middle of a tag), "READ".
  core::Task<core::Result<Frame>> next();

 private:
  Pipe& pipe_;
  bool started_ = false;
};

}  // namespace relay_engine
