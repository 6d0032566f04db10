/*
 * Rebuilds messages from an incoming chunk stream and cuts outgoing messages into chunks. The
 * decoder's feed alternates between parse_header, which selects a chunk stream and sets current_
 * and chunk_left_, and copying payload into that stream's body. A finished message passes through
 * apply_control before it is handed out, so a new chunk size already holds for the next header.
 * Only an incomplete header waits in pending_; payload goes straight to the body. A header or
 * control error sets broken_, and later feeds fail. The encoder remembers the last header per
 * chunk stream and sends what changed.
 */
#include "relay_engine/rtmp/chunk.hpp"

#include <algorithm>

namespace rtmp {
namespace {

constexpr std::uint32_t extended_marker = 0xFFFFFF;
constexpr std::uint8_t aggregate_type = 22;  // a run of audio and video tags
// Indexed by fmt: timestamp 3, length 3, type 1 and stream id 4 bytes make 11; each higher fmt
// leaves out more.
constexpr std::size_t message_header_size[4] = {11, 7, 3, 0};

std::uint32_t be24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// The message stream id is the one little-endian field in the header.
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
void put24(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Low bits 0 and 1 announce the longer forms, so csid must be at least 2. 63 takes one byte, 319
// takes two (low bits 0, then FF), and 320 takes three (low bits 1, then 00 01).
void put_basic_header(std::vector<std::uint8_t>& out, std::uint8_t fmt, std::uint32_t csid) {
  const auto f = static_cast<std::uint8_t>(fmt << 6);
  if (csid < 64) {
    out.push_back(static_cast<std::uint8_t>(f | csid));
  } else if (csid < 64 + 256) {
    out.push_back(f);
    out.push_back(static_cast<std::uint8_t>(csid - 64));
  } else {
    out.push_back(static_cast<std::uint8_t>(f | 1));
    out.push_back(static_cast<std::uint8_t>((csid - 64) & 0xFF));
    out.push_back(static_cast<std::uint8_t>((csid - 64) >> 8));
  }
}

}  // namespace

// Returns the bytes used, or 0 when the header is incomplete. No member changes before the header
// is complete, so the caller can retry from the same byte once more input arrives.
core::Result<std::size_t> ChunkDecoder::parse_header(std::span<const std::uint8_t> in) {
  if (in.empty()) return std::size_t{0};
  const std::uint8_t fmt = in[0] >> 6;
  std::uint32_t csid = in[0] & 0x3F;
  std::size_t pos = 1;
  if (csid == 0) {
    if (in.size() < 2) return std::size_t{0};
    csid = 64 + std::uint32_t{in[1]};
    pos = 2;
  } else if (csid == 1) {
    if (in.size() < 3) return std::size_t{0};
    csid = 64 + std::uint32_t{in[1]} + 256 * std::uint32_t{in[2]};
    pos = 3;
  }
  const std::size_t mh = message_header_size[fmt];
  if (in.size() < pos + mh) return std::size_t{0};

  auto found = streams_.find(csid);
  if (found == streams_.end()) {
    if (fmt != 0) return core::fail("CHUNK_NO_HEADER");
    if (streams_.size() >= limits_.max_chunk_streams) return core::fail("CHUNK_LIMIT_STREAMS");
  }
  // A default state stands in for a new chunk stream, so an incomplete header leaves no entry in
  // streams_.
  const StreamState empty;
  const StreamState& prev = found == streams_.end() ? empty : found->second;
  const std::uint8_t* h = in.data() + pos;

  std::uint32_t field = 0, length = prev.length, stream_id = prev.stream_id;
  std::uint8_t type_id = prev.type_id;
  if (fmt <= 2) field = be24(h);
  if (fmt <= 1) {
    length = be24(h + 3);
    type_id = h[6];
  }
  if (fmt == 0) stream_id = le32(h + 7);
  pos += mh;

  bool extended = prev.extended;
  std::uint32_t extended_value = prev.extended_value;
  if (fmt <= 2) {
    extended = field == extended_marker;
    if (extended) {
      if (in.size() < pos + 4) return std::size_t{0};
      field = be32(in.data() + pos);
      extended_value = field;
      pos += 4;
    }
  } else if (prev.extended) {
    // Repeated extended timestamp or not: take the 4 bytes only if they match.
    // Decide as soon as the bytes at hand differ, so a peer that does not
    // repeat it is never left waiting for bytes it will not send.
    const std::size_t have = std::min<std::size_t>(4, in.size() - pos);
    bool match = true;
    for (std::size_t i = 0; i < have && match; ++i)
      match = in[pos + i] == static_cast<std::uint8_t>(prev.extended_value >> (24 - 8 * i));
    if (match && have < 4) return std::size_t{0};
    if (match) pos += 4;
  }

  // The header is complete: commit it.
  StreamState& st = streams_[csid];
  if (st.in_message && fmt != 3) {
    // A new header in the middle of a message: the peer gave the rest up.
    buffered_ -= st.length;
    st.body.reset();
    st.in_message = false;
  }
  // A type-3 header inside a message merely continues it and leaves the timestamp alone; one that
  // starts a message adds the delta again. Type 0 at 1000, type 1 with 20, then type 3 gives 1000,
  // 1020, 1040. Type 3 directly after type 0 at 1000 gives 2000.
  if (!st.in_message) {
    switch (fmt) {
      case 0:
        st.timestamp = field;
        st.delta = field;  // what a following type-3 header adds, as FFmpeg and librtmp do
        break;
      case 1:
      case 2:
        st.delta = field;
        st.timestamp += field;
        break;
      default:
        st.timestamp += st.delta;
        break;
    }
    st.length = length;
    st.type_id = type_id;
    st.stream_id = stream_id;
    // The limits are checked before a body is taken, so an oversized length reserves no memory.
    // The stream is already partly updated here, which is harmless because feed stops for good on
    // this error.
    if (length > limits_.max_message_size) return core::fail("CHUNK_LIMIT_MESSAGE");
    const bool media = type_id == message_type::audio || type_id == message_type::video || type_id == aggregate_type;
    if (!media && length > limits_.max_command_size) return core::fail("CHUNK_LIMIT_MESSAGE");
    if (buffered_ + length > limits_.max_buffered_bytes) return core::fail("CHUNK_LIMIT_BUFFER");
    // The announced length is counted in full at the start, so completing, aborting or replacing
    // the message must subtract st.length, not the bytes received.
    buffered_ += length;
    st.body = payloads_.take_empty(length);
    st.in_message = true;
  }
  st.has_header = true;
  st.extended = extended;
  st.extended_value = extended_value;
  current_ = csid;
  // A 300-byte message at chunk size 128 gets 128, 128 and 44. A zero length gives 0, and feed
  // completes that message without reading payload.
  chunk_left_ =
      std::min<std::uint32_t>(chunk_size_, st.length - static_cast<std::uint32_t>(st.body->size()));
  in_payload_ = true;
  return pos;
}

core::Status ChunkDecoder::apply_control(const Message& m) {
  if (m.type_id == message_type::set_chunk_size) {
    auto size = read_u32_be(*m.payload);
    if (!size) return core::fail("CHUNK_SIZE");
    // The top bit is ignored, so 0x80000080 sets 128. Zero is refused because chunks would then
    // carry no payload.
    const std::uint32_t value = *size & 0x7FFFFFFF;
    if (value < 1) return core::fail("CHUNK_SIZE");
    chunk_size_ = value;
  } else if (m.type_id == message_type::abort) {
    auto csid = read_u32_be(*m.payload);
    if (!csid) return core::fail("CHUNK_ABORT");
    auto it = streams_.find(*csid);
    // An abort for an unknown or idle chunk stream is ignored. The in_message test keeps the
    // length from being subtracted twice.
    if (it != streams_.end() && it->second.in_message) {
      buffered_ -= it->second.length;
      it->second.body.reset();
      it->second.in_message = false;
    }
  }
  return {};
}

core::Result<std::vector<Message>> ChunkDecoder::feed(std::span<const std::uint8_t> bytes) {
  std::vector<Message> out;
  if (auto s = feed(bytes, out); !s) return s.take_error();
  return out;
}

// Messages finished before an error stay in `out`; the overload returning a vector drops them.
core::Status ChunkDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<Message>& out) {
  if (broken_) return core::fail("CHUNK_BROKEN");
  std::span<const std::uint8_t> view = bytes;
  // Without leftovers the input is parsed in place. Otherwise `view` points into pending_, which
  // must not change until the loop is done.
  const bool stashed = !pending_.empty();
  if (stashed) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    view = pending_;
  }
  std::size_t pos = 0;
  for (;;) {
    if (!in_payload_) {
      auto used = parse_header(view.subspan(pos));
      if (!used) {
        broken_ = true;
        return used.take_error();
      }
      if (*used == 0) break;
      pos += *used;
    }
    StreamState& st = streams_[current_];
    const std::size_t n = std::min<std::size_t>(chunk_left_, view.size() - pos);
    st.body->insert(st.body->end(), view.begin() + static_cast<std::ptrdiff_t>(pos),
                    view.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    chunk_left_ -= static_cast<std::uint32_t>(n);
    // in_payload_ stays true, so the next feed resumes with payload instead of a header.
    if (chunk_left_ > 0) break;  // input exhausted inside the chunk
    in_payload_ = false;
    // A full chunk with the body still short goes back to header parsing, where another chunk
    // stream may interleave.
    if (st.body->size() == st.length) {
      Message m{st.timestamp, st.type_id, st.stream_id, Bytes(std::move(st.body))};
      // Cleared before apply_control, so an abort naming this same chunk stream finds nothing to
      // release.
      st.in_message = false;
      buffered_ -= st.length;
      if (auto s = apply_control(m); !s) {
        broken_ = true;
        return s.take_error();
      }
      out.push_back(std::move(m));
    }
  }
  if (stashed) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  } else {
    // At most 17 bytes remain, since the longest header is 3 + 11 + 4 = 18.
    pending_.assign(view.begin() + static_cast<std::ptrdiff_t>(pos), view.end());
  }
  return {};
}

// Each header depends on the one before it on the same csid, so the output must be sent in the
// order written.
void ChunkEncoder::write(const Message& m, std::uint32_t csid, std::vector<std::uint8_t>& out) {
  static const std::vector<std::uint8_t> no_payload;
  const std::vector<std::uint8_t>& payload = m.payload ? *m.payload : no_payload;
  const auto length = static_cast<std::uint32_t>(payload.size());
  Last& last = last_[csid];

  std::uint8_t fmt = 0;
  std::uint32_t field = m.timestamp;
  // Deltas are unsigned, so a timestamp that goes back needs a full type-0 header. After 1000, a
  // message at 1020 sends 20: type 2 if length and type are unchanged, else type 1.
  if (last.valid && last.stream_id == m.stream_id && m.timestamp >= last.timestamp) {
    field = m.timestamp - last.timestamp;
    fmt = (last.length == length && last.type_id == m.type_id) ? 2 : 1;
  }
  // 0xFFFFFF itself must be extended too, because in the 24-bit field that value is the marker.
  const bool extended = field >= extended_marker;

  // 18 is the longest first header; 8 covers a continuation's 3 + 4 bytes. The chunk size must not
  // be zero here.
  out.reserve(out.size() + length + 18 + (length / chunk_size_) * 8);
  put_basic_header(out, fmt, csid);
  put24(out, extended ? extended_marker : field);
  if (fmt <= 1) {
    put24(out, length);
    out.push_back(m.type_id);
  }
  if (fmt == 0) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(m.stream_id >> (8 * i)));
  }
  if (extended) put32(out, field);

  std::size_t pos = 0;
  for (;;) {
    const std::size_t n = std::min<std::size_t>(chunk_size_, payload.size() - pos);
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(pos),
               payload.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    // Tested after the copy, so an empty payload yields one header and no continuation.
    if (pos >= payload.size()) break;
    put_basic_header(out, 3, csid);
    // Repeats the value from the first header, which is what the decoder compares against on
    // type-3 chunks.
    if (extended) put32(out, field);
  }

  last.valid = true;
  last.timestamp = m.timestamp;
  last.delta = field;
  last.length = length;
  last.type_id = m.type_id;
  last.stream_id = m.stream_id;
}

}  // namespace rtmp
