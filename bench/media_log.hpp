// Shared by the relay benchmark's replayer and sink: how a coded video frame
// is recognised on both ends of a relay, and the one clock both ends use.
// Audio frames are logged too, by timestamp.
//
// A frame is named by a hash of its H.264 data after the 5-byte FLV video
// header: relays rewrite timestamps (and may rewrite the composition time),
// never the coded picture itself, so the hash matches across any copy relay.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <span>

namespace bench {

inline std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);  // system-wide, so comparable between processes
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

inline bool is_coded_video(std::span<const std::uint8_t> payload) { return payload.size() >= 2 && payload[1] == 1; }
inline bool is_key_frame(std::span<const std::uint8_t> payload) { return is_coded_video(payload) && payload[0] == 0x17; }

// FNV-1a over the picture data, seeded with its length.
inline std::uint64_t picture_hash(std::span<const std::uint8_t> payload) {
  std::uint64_t h = 1469598103934665603ull ^ payload.size();
  for (std::size_t i = payload.size() > 5 ? 5 : payload.size(); i < payload.size(); ++i) {
    h ^= payload[i];
    h *= 1099511628211ull;
  }
  return h;
}

// One line per coded video frame: hash, monotonic ns, key frame flag, RTMP timestamp.
inline void log_frame(std::FILE* out, std::span<const std::uint8_t> payload, std::uint64_t at_ns,
                      std::uint32_t timestamp) {
  std::fprintf(out, "%016llx %llu %d %u\n", static_cast<unsigned long long>(picture_hash(payload)),
               static_cast<unsigned long long>(at_ns), is_key_frame(payload) ? 1 : 0, timestamp);
}

inline bool is_raw_audio(std::span<const std::uint8_t> payload) { return payload.size() >= 2 && payload[1] == 1; }

// One line per raw AAC frame: "0 monotonic ns 0 RTMP timestamp a" (five fields, so readers of the
// video lines skip it). Audio frames repeat their bytes, so they are matched by timestamp instead.
inline void log_audio(std::FILE* out, std::uint64_t at_ns, std::uint32_t timestamp) {
  std::fprintf(out, "0 %llu 0 %u a\n", static_cast<unsigned long long>(at_ns), timestamp);
}

}  // namespace bench
