// FLV file format version 1: file header and tag writer, and a sans-IO tag
// reader for FLV arriving over a pipe.
//
// Tag layout: type (1), payload size (3, big-endian), timestamp bits 0-23
// (3, big-endian), timestamp bits 24-31 (1), stream id 0 (3), payload,
// previous tag size = 11 + payload size (4, big-endian).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "relay_engine/rtmp/bytes.hpp"

namespace rtmp::flv {

inline constexpr std::uint8_t flags_audio_video = 0x05;
inline constexpr std::uint8_t flags_audio = 0x04;
inline constexpr std::uint8_t flags_video = 0x01;
inline constexpr std::uint8_t tag_audio = 8;
inline constexpr std::uint8_t tag_video = 9;
inline constexpr std::uint8_t tag_script = 18;
inline constexpr std::size_t file_header_size = 13;  // 9-byte header + first previous-tag-size
inline constexpr std::size_t tag_header_size = 11;

// "FLV", version 1, flags, header length 9, previous tag size 0.
std::array<std::uint8_t, file_header_size> file_header(std::uint8_t flags);

std::array<std::uint8_t, tag_header_size> tag_header(std::uint8_t type, std::uint32_t timestamp,
                                                     std::uint32_t payload_size);
std::array<std::uint8_t, 4> previous_tag_size(std::uint32_t payload_size);

// Appends header, payload and previous tag size to `out`. A payload that does
// not fit the 24-bit size field is the caller's fault: sizes above 0xFFFFFF
// are refused with an error.
core::Status write_tag(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t timestamp,
                       std::span<const std::uint8_t> payload);

struct Tag {
  std::uint8_t type = 0;
  std::uint32_t timestamp = 0;
  Bytes data;
};

// Feed bytes in any split; returns completed tags. The first 13 bytes (file
// header) are skipped unchecked. Each payload is collected into its own
// buffer and handed over as Bytes without a further copy.
class TagReader {
 public:
  explicit TagReader(std::uint32_t max_tag_size = 16 * 1024 * 1024) : max_tag_size_(max_tag_size) {}

  core::Result<std::vector<Tag>> feed(std::span<const std::uint8_t> bytes);

 private:
  std::size_t header_left_ = file_header_size;
  std::array<std::uint8_t, tag_header_size> head_{};
  std::size_t head_have_ = 0;
  std::vector<std::uint8_t> body_;
  std::uint32_t body_size_ = 0;
  std::size_t trailer_left_ = 0;
  bool in_body_ = false;
  std::uint32_t max_tag_size_;
  bool broken_ = false;
};

}  // namespace rtmp::flv
