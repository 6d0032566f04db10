// The relay engine's media record and the byte tests that classify it.
//
// A Frame carries one FLV audio or video tag body exactly as it arrived in the
// RTMP message or FLV tag. Copying a Frame copies only the reference to the
// payload, so fan-out to several destinations never duplicates bytes.
#pragma once

#include <cstdint>
#include <span>

#include "relay_engine/rtmp/bytes.hpp"

namespace relay_engine {

inline constexpr std::uint8_t kind_drop = 0;   // drop report: timestamp = cumulative drop count
inline constexpr std::uint8_t kind_audio = 8;  // RTMP message type / FLV tag type
inline constexpr std::uint8_t kind_video = 9;

struct Frame {
  rtmp::Bytes data;  // may be null for a drop report (counts as empty)
  std::uint32_t timestamp = 0;
  std::uint8_t kind = kind_drop;

  std::span<const std::uint8_t> payload() const {
    if (!data) return {};
    return {data->data(), data->size()};
  }
};

// Drop report with the cumulative count of frames FFmpeg dropped.
inline Frame drop_report(std::uint32_t count) { return Frame{nullptr, count, kind_drop}; }

// Payload of at least 2 bytes whose byte 1 (AVC / AAC packet type) is 0.
inline bool is_sequence_header(const Frame& f) {
  auto p = f.payload();
  return p.size() >= 2 && p[1] == 0;
}

// Video payload of at least 2 bytes whose AVC packet type is 1 (coded picture).
inline bool is_coded_video(const Frame& f) {
  auto p = f.payload();
  return f.kind == kind_video && p.size() >= 2 && p[1] == 1;
}

// Coded video whose first byte says key frame of codec 7 (H.264).
inline bool is_key_frame(const Frame& f) { return is_coded_video(f) && f.payload()[0] == 0x17; }

}  // namespace relay_engine
