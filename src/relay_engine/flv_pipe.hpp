// FLV over a pipe to and from FFmpeg.
//
// Writing: tags are gathered (header, the frame's own payload buffer,
// previous tag size; several tags at once when several frames are waiting)
// into one vectored write, so a payload is never copied into a new buffer.
// The write is tried at once and waits for room only when the pipe is full.
// Reading: one read takes whatever FFmpeg has written (usually a whole tag),
// and a tag is returned as soon as its last byte is in, never waiting for the
// next one. The file header and the previous tag sizes are skipped unchecked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/child_process.hpp"
#include "relay_engine/frame.hpp"
#include "relay_engine/line_aligned.hpp"

namespace relay_engine {

using Pipe = ChildProcess::Pipe;

// The 13-byte FLV file header with the given flags (0x05 audio+video, 0x04 audio).
core::Task<core::Status> write_flv_header(Pipe& pipe, std::uint8_t flags);

// One tag of the frame's kind carrying its payload, with `timestamp`.
// Error "WRITE" when the pipe is broken or closed.
core::Task<core::Status> write_flv_tag(Pipe& pipe, const Frame& frame, std::uint32_t timestamp);

// Up to `max_tags` tags written with one vectored write.
class TagBatch {
 public:
  static constexpr std::size_t max_tags = 16;

  // Adds the frame's tag; false when its payload does not fit the 24-bit size.
  bool add(const Frame& frame, std::uint8_t type, std::uint32_t timestamp);
  bool full() const { return count_ == max_tags; }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // Writes every tag added so far ("WRITE" when the pipe breaks), then empties.
  core::Task<core::Status> write(Pipe& pipe) { return write_first(pipe, count_); }
  // Writes the first `n` tags (n <= size()); the later ones stay, in order.
  core::Task<core::Status> write_first(Pipe& pipe, std::size_t n);

 private:
  struct Tag {
    std::array<std::uint8_t, 11> head{};
    std::array<std::uint8_t, 4> tail{};
    Frame frame;
  };
  std::array<Tag, max_tags> tags_;
  // Here rather than in write()'s coroutine frame, which then stays small
  // enough for asio to reuse instead of allocating it for every write.
  std::array<boost::asio::const_buffer, 3 * max_tags> parts_;
  std::size_t count_ = 0;
};

// Writes all of `buffers`, trying at once and waiting only while the pipe is
// full. Error "WRITE".
core::Task<core::Status> write_all(Pipe& pipe, std::span<boost::asio::const_buffer> buffers);

// Reads the tags of an FLV stream, any type; the caller filters. A Frame
// whose kind is the tag type (18 for script data) is returned per tag.
class FlvReader {
 public:
  explicit FlvReader(Pipe& pipe);
  // Errors: "EOF" (output ended, also in the middle of a tag), "READ".
  core::Task<core::Result<Frame>> next();

 private:
  // Until at least `n` unread bytes are buffered (n <= the buffer's size).
  core::Task<core::Status> fill(std::size_t n);
  // One read into `into`: bytes read, or the error.
  core::Task<core::Result<std::size_t>> read_some(boost::asio::mutable_buffer into);

  Pipe& pipe_;
  bool started_ = false;
  // Payload buffers handed out as frames: once every consumer has let a
  // frame go, its buffer carries the next tag, so reading allocates nothing.
  rtmp::BytesPool payloads_;
  LineAlignedBytes buffer_;  // reads land at its start, line-aligned
  std::size_t begin_ = 0;    // first unread byte
  std::size_t end_ = 0;      // one past the last buffered byte
};

}  // namespace relay_engine
