// RTMP chunk stream, both directions, sans-IO.
//
// ChunkDecoder: feed received bytes in any split; it returns the complete
// messages in arrival order. It applies Set Chunk Size and Abort itself, at
// the exact point in the stream where they arrive, and still returns them so
// the session sees every message. Limits bound what a hostile peer can make it
// hold: message length (with a tighter one for everything but audio, video
// and aggregate messages: commands, data and control), chunk streams in use,
// and bytes buffered for incomplete messages; crossing one is an error
// result, after which the decoder is unusable (the connection must end).
//
// Type-3 chunks after a header with an extended timestamp: peers disagree on
// whether they repeat the 4-byte field. The decoder accepts both: it takes the
// 4 bytes as the repeated field when they equal the stored one, otherwise as
// payload.
//
// ChunkEncoder: serialises messages into chunks at its chunk size, choosing
// the smallest header type the previous message on that chunk stream allows,
// and repeating the extended timestamp on type-3 continuation chunks (the
// convention FFmpeg, OBS and nginx-rtmp use). Changing the chunk size takes
// effect for the next message; send the Set Chunk Size message first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "relay_engine/rtmp/bytes.hpp"
#include "relay_engine/rtmp/message.hpp"

namespace rtmp {

namespace chunk_stream {
inline constexpr std::uint32_t control = 2;
inline constexpr std::uint32_t command = 3;
inline constexpr std::uint32_t audio = 4;
inline constexpr std::uint32_t stream_command = 5;
inline constexpr std::uint32_t video = 6;
}  // namespace chunk_stream

struct ChunkLimits {
  std::uint32_t max_message_size = 16 * 1024 * 1024;  // the 24-bit length field's own bound
  std::uint32_t max_command_size = 16 * 1024 * 1024;  // messages other than audio, video, aggregate
  std::size_t max_chunk_streams = 32;
  std::size_t max_buffered_bytes = 48 * 1024 * 1024;  // across incomplete messages
};

class ChunkDecoder {
 public:
  explicit ChunkDecoder(ChunkLimits limits = {}) : limits_(limits) {}

  core::Result<std::vector<Message>> feed(std::span<const std::uint8_t> bytes);
  // The same, appending to `out` (which the caller reuses).
  core::Status feed(std::span<const std::uint8_t> bytes, std::vector<Message>& out);

  std::uint32_t chunk_size() const { return chunk_size_; }

  // Applies to messages whose header arrives from now on.
  void set_max_command_size(std::uint32_t size) { limits_.max_command_size = size; }

 private:
  struct StreamState {
    bool has_header = false;
    std::uint32_t timestamp = 0;
    std::uint32_t delta = 0;
    std::uint32_t length = 0;
    std::uint8_t type_id = 0;
    std::uint32_t stream_id = 0;
    bool extended = false;          // last header carried an extended timestamp
    std::uint32_t extended_value = 0;
    std::shared_ptr<std::vector<std::uint8_t>> body;  // reassembly of the current message
    bool in_message = false;
  };

  // Parses one chunk header at the front of `in`; 0 when more bytes are needed.
  core::Result<std::size_t> parse_header(std::span<const std::uint8_t> in);
  core::Status apply_control(const Message& m);

  ChunkLimits limits_;
  // Message bodies come back once every consumer has let them go, so a
  // steady stream of audio and video allocates nothing.
  BytesPool payloads_{8};
  std::uint32_t chunk_size_ = 128;
  std::unordered_map<std::uint32_t, StreamState> streams_;
  std::vector<std::uint8_t> pending_;  // unparsed bytes (at most one header's worth plus input)
  std::uint32_t current_ = 0;          // chunk stream whose payload is being read
  std::uint32_t chunk_left_ = 0;       // payload bytes left in the current chunk
  bool in_payload_ = false;
  std::size_t buffered_ = 0;
  bool broken_ = false;
};

class ChunkEncoder {
 public:
  void set_chunk_size(std::uint32_t size) { chunk_size_ = size == 0 ? 1 : size; }
  std::uint32_t chunk_size() const { return chunk_size_; }

  // Appends the chunks of `m` on chunk stream `csid` (2..65599) to `out`.
  void write(const Message& m, std::uint32_t csid, std::vector<std::uint8_t>& out);
  Packet packet(const Message& m, std::uint32_t csid) {
    Packet p;
    write(m, csid, p.bytes);
    return p;
  }

 private:
  struct Last {
    std::uint32_t timestamp = 0;
    std::uint32_t delta = 0;
    std::uint32_t length = 0;
    std::uint8_t type_id = 0;
    std::uint32_t stream_id = 0;
    bool valid = false;
  };
  std::uint32_t chunk_size_ = 128;
  std::unordered_map<std::uint32_t, Last> last_;
};

}  // namespace rtmp
