// What is wrong with OBS's own stream, measured at the ingest: a key frame
// interval longer than platforms accept, video that is not H.264 or audio that
// is not AAC (which copies cannot carry), and an input bitrate that swings by
// more than half from one second to the next (OBS's encoder or network
// overloaded). Sans-IO: fed every frame (constant work, no allocation) and
// every measuring window; it says when its warnings changed.
//
// The status document holds them under `obsWarnings`: an array of
// {code, text, evidence}, codes "VIDEO_CODEC", "AUDIO_CODEC", "KEYFRAME",
// "BITRATE_SWING"; emptied when a publisher session is accepted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/status.hpp"

namespace relay_engine {

class InputWatch {
 public:
  // Platforms ask for 2 s and refuse or degrade above 4 s.
  static constexpr std::uint32_t longest_key_interval_ms = 4000;

  void frame(std::uint8_t kind, std::span<const std::uint8_t> payload, std::uint32_t timestamp);
  // The end of a measuring window with its bitrate; true when the warnings changed.
  bool window(double kbps);
  // The warnings as the document holds them (built only when they changed).
  core::Json warnings() const;

  std::uint32_t key_interval_ms() const { return key_interval_ms_; }

 private:
  struct Shown {
    std::uint32_t video = 0, audio = 0;  // an unsuitable codec's tag, 0 when fine or unknown
    std::uint32_t key_interval_ds = 0;   // tenths of seconds, 0 when fine
    bool swing = false;
    bool operator==(const Shown&) const = default;
  };

  // Codec tags: FourCC of enhanced RTMP, or 0x100 + the legacy FLV codec id.
  std::uint32_t video_codec_ = 0;
  std::uint32_t audio_codec_ = 0;
  bool key_seen_ = false;
  std::uint32_t last_key_ = 0;
  std::uint32_t key_interval_ms_ = 0;  // the last one measured
  bool key_too_long_ = false;

  double rates_[3] = {0, 0, 0};  // the last three windows' bitrates
  unsigned windows_ = 0;
  std::uint16_t swings_ = 0;  // one bit per window of the last ten: it swung
  bool swing_ = false;
  double swing_from_ = 0, swing_to_ = 0;

  Shown shown_;
};

// The sentence of OBS's stream warning about a codec, or empty: the relay's
// diagnosis uses it to tell an unsuitable stream from a failing FFmpeg.
std::string unsuitable_input(core::StatusDocument& document);

// The Spanish name of a codec tag ("HEVC", "AV1", "Opus", ...).
std::string codec_name(std::uint32_t tag);

}  // namespace relay_engine
