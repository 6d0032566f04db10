/*
 * Turns payloads into FLV tags appended to a byte vector, and cuts an incoming FLV byte stream
 * back into tags. Writing keeps no state: write_tag checks the size, then frames the payload with
 * a header and trailer built by the helpers. Reading is a state machine held in TagReader's
 * members, so input may stop at any byte. It moves through file header, tag header, body and
 * trailer, then returns to the next tag header.
 */
#include "relay_engine/rtmp/flv.hpp"

#include <algorithm>

namespace rtmp::flv {

std::array<std::uint8_t, file_header_size> file_header(std::uint8_t flags) {
  return {'F', 'L', 'V', 0x01, flags, 0, 0, 0, 9, 0, 0, 0, 0};
}

// The timestamp is split, low 24 bits first and the top byte after them, so 0x01020304 is stored
// as 02 03 04 01. Only the low 24 bits of payload_size are kept, hence the limit in write_tag.
std::array<std::uint8_t, tag_header_size> tag_header(std::uint8_t type, std::uint32_t timestamp,
                                                     std::uint32_t payload_size) {
  return {type,
          static_cast<std::uint8_t>(payload_size >> 16),
          static_cast<std::uint8_t>(payload_size >> 8),
          static_cast<std::uint8_t>(payload_size),
          static_cast<std::uint8_t>(timestamp >> 16),
          static_cast<std::uint8_t>(timestamp >> 8),
          static_cast<std::uint8_t>(timestamp),
          static_cast<std::uint8_t>(timestamp >> 24),
          0,
          0,
          0};
}

std::array<std::uint8_t, 4> previous_tag_size(std::uint32_t payload_size) {
  const std::uint32_t v = payload_size + static_cast<std::uint32_t>(tag_header_size);
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

core::Status write_tag(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t timestamp,
                       std::span<const std::uint8_t> payload) {
  // Checked before out is touched, so a refused payload leaves it unchanged.
  if (payload.size() > 0xFFFFFF) return core::fail("FLV_TAG_SIZE");
  const auto size = static_cast<std::uint32_t>(payload.size());
  const auto head = tag_header(type, timestamp, size);
  const auto tail = previous_tag_size(size);
  out.reserve(out.size() + head.size() + payload.size() + tail.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return {};
}

core::Result<std::vector<Tag>> TagReader::feed(std::span<const std::uint8_t> bytes) {
  if (broken_) return core::fail("FLV_BROKEN");
  std::vector<Tag> tags;
  while (!bytes.empty()) {
    if (header_left_ > 0) {
      const std::size_t n = std::min(header_left_, bytes.size());
      header_left_ -= n;
      bytes = bytes.subspan(n);
      continue;
    }
    if (trailer_left_ > 0) {
      const std::size_t n = std::min(trailer_left_, bytes.size());
      trailer_left_ -= n;
      bytes = bytes.subspan(n);
      continue;
    }
    if (!in_body_) {
      const std::size_t n = std::min(tag_header_size - head_have_, bytes.size());
      std::copy_n(bytes.begin(), n, head_.begin() + static_cast<std::ptrdiff_t>(head_have_));
      head_have_ += n;
      bytes = bytes.subspan(n);
      if (head_have_ < tag_header_size) break;
      // Only the count is reset: head_ must stay intact until the body is complete, because type
      // and timestamp are read from it then.
      head_have_ = 0;
      body_size_ = (std::uint32_t{head_[1]} << 16) | (std::uint32_t{head_[2]} << 8) | head_[3];
      if (body_size_ > max_tag_size_) {
        broken_ = true;
        return core::fail("FLV_TAG_SIZE");
      }
      body_ = {};
      body_.reserve(body_size_);
      in_body_ = true;
    }
    // Reached in the same pass that completes a header, so a tag with payload size 0 is emitted at
    // once even when no input is left.
    const std::size_t n = std::min<std::size_t>(body_size_ - body_.size(), bytes.size());
    body_.insert(body_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (body_.size() < body_size_) break;
    Tag tag;
    tag.type = head_[0];
    tag.timestamp = (std::uint32_t{head_[7]} << 24) | (std::uint32_t{head_[4]} << 16) |
                    (std::uint32_t{head_[5]} << 8) | head_[6];
    tag.data = make_bytes(std::move(body_));
    body_ = {};
    tags.push_back(std::move(tag));
    in_body_ = false;
    trailer_left_ = 4;
  }
  return tags;
}

}  // namespace rtmp::flv
