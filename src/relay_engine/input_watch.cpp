/*
 * Turns what arrives at the ingest into a short list of Spanish warnings. Per-frame calls only
 * overwrite the latest codec tags and the last key frame gap; closing a window adds the bitrate
 * test and copies whatever is wrong into a snapshot. The warning list is worded from that
 * snapshot, so it belongs right after a window that reported a change. Nothing here locks the
 * object, so its calls must not overlap. The last function works on the status document alone.
 */
#include "relay_engine/input_watch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "relay_engine/frame.hpp"

namespace relay_engine {

namespace {

// A legacy id has four bits, so its tags span 0x100 to 0x10f, far below a FourCC of printable
// characters; 0 stays free for "nothing seen yet".
constexpr std::uint32_t legacy = 0x100;
constexpr std::uint32_t legacy_avc = legacy + 7;
constexpr std::uint32_t legacy_aac = legacy + 10;

constexpr std::uint32_t fourcc(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
// Takes four characters plus the terminator and is constexpr, so it can label a case: "hvc1"
// becomes 0x68766331.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

// Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
// `"literal" + std::string` here.
std::string tenths(std::uint32_t ds) {
  // 42 gives "4,2 s" and 40 gives "4 s".
  std::string s = std::to_string(ds / 10);
  if (ds % 10 != 0) {
    s += ',';
    s += std::to_string(ds % 10);
  }
  s += " s";
  return s;
}

std::string tag_text(std::uint32_t tag) {
  std::string s = "códec ";
  if (tag >= legacy && tag < legacy + 16) {
    s += "FLV ";
    s += std::to_string(tag - legacy);
    return s;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    // These bytes come from the publisher, so anything outside printable ASCII is shown as a
    // question mark.
    const char c = static_cast<char>((tag >> shift) & 0xff);
    s += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  s += " (RTMP mejorado)";
  return s;
}

core::Json warning(const char* code, std::string text, std::string evidence) {
  return {{"code", code}, {"text", std::move(text)}, {"evidence", std::move(evidence)}};
}

}  // namespace

std::string codec_name(std::uint32_t tag) {
  switch (tag) {
    case fourcc("hvc1"):
    case legacy + 12:  // the common non-standard HEVC id
      return "HEVC";
    case fourcc("av01"):
      return "AV1";
    case fourcc("vp09"):
      return "VP9";
    case fourcc("avc1"):
      return "H.264 en RTMP mejorado";
    case fourcc("Opus"):
      return "Opus";
    case fourcc("fLaC"):
      return "FLAC";
    case fourcc("ac-3"):
      return "AC-3";
    case fourcc("ec-3"):
      return "E-AC-3";
    case fourcc("mp4a"):
      return "AAC en RTMP mejorado";
    case legacy + 2:
      return "MP3";
    default:
      return tag_text(tag);
  }
}

void InputWatch::frame(std::uint8_t kind, std::span<const std::uint8_t> p,
                       std::uint32_t timestamp) {
  if (p.empty()) return;
  if (kind == kind_audio) {
    const std::uint8_t format = p[0] >> 4;
    // A first byte of 0xAF has format 10 and gives legacy_aac. Format 9 without a whole FourCC
    // keeps the tag 0x109.
    audio_codec_ = (format == 9 && p.size() >= 5) ? fourcc(p.data() + 1) : legacy + format;
    return;
  }
  if (kind != kind_video) return;
  const std::uint8_t frame_type = (p[0] >> 4) & 0x7;
  bool key = false;
  if (p[0] & 0x80) {  // enhanced RTMP: packet type in the low bits, then the FourCC
    if (p.size() < 5) return;
    video_codec_ = fourcc(p.data() + 1);
    const std::uint8_t packet = p[0] & 0x0f;
    // A sequence header also carries frame type 1, so the packet type must say coded frames;
    // otherwise a header would count as a key frame and falsify the interval.
    key = frame_type == 1 && (packet == 1 || packet == 3);
  } else {
    video_codec_ = legacy + (p[0] & 0x0f);
    key = frame_type == 1 && (video_codec_ != legacy_avc || (p.size() >= 2 && p[1] == 1));
  }
  if (!key) return;
  if (key_seen_) {
    // Unsigned subtraction stays right when the timestamp wraps: from 0xFFFFFF00 to 0x00000F00 is
    // 4096 ms, which is too long.
    key_interval_ms_ = timestamp - last_key_;
    key_too_long_ = key_interval_ms_ > longest_key_interval_ms;
  }
  key_seen_ = true;
  last_key_ = timestamp;
}

bool InputWatch::window(double kbps) {
  // A swing: this window's bitrate more than half away from the median of
  // the three before it (a median, so one dip does not hide the next). Two swings within ten
  // windows raise the warning; ten calm windows clear it. The first windows of a session are not
  // judged.
  bool swung = false;
  if (windows_ >= 3) {
    const double a = rates_[0], b = rates_[1], c = rates_[2];
    // The median without sorting: 6000, 2000 and 5800 give max(2000, min(6000, 5800)) = 5800.
    const double median = std::max(std::min(a, b), std::min(std::max(a, b), c));
    // With a median of 6000, a rate of 2900 swings but exactly 3000 does not.
    if (median >= 200 && std::fabs(kbps - median) > 0.5 * median) {
      swung = true;
      swing_from_ = median;
      swing_to_ = kbps;
    }
  }
  // Stored only after the test, so a window is never compared with itself; the index overwrites
  // the oldest rate.
  rates_[windows_ % 3] = kbps;
  ++windows_;
  swings_ = static_cast<std::uint16_t>(((swings_ << 1) | (swung ? 1 : 0)) & 0x3ff);
  // A single remaining bit changes neither way, so the warning does not flicker.
  if (std::popcount(swings_) >= 2) swing_ = true;
  if (swings_ == 0) swing_ = false;

  Shown now;
  if (video_codec_ != 0 && video_codec_ != legacy_avc) now.video = video_codec_;
  if (audio_codec_ != 0 && audio_codec_ != legacy_aac) now.audio = audio_codec_;
  // Rounded to tenths, 4170 ms becomes 42, so jitter of a few milliseconds seldom counts as a
  // change.
  if (key_too_long_) now.key_interval_ds = (key_interval_ms_ + 50) / 100;
  now.swing = swing_;
  // The swing's figures change every time; only its coming and going count.
  if (now == shown_) return false;
  shown_ = now;
  return true;
}

core::Json InputWatch::warnings() const {
  core::Json list = core::Json::array();
  if (shown_.video)
    list.push_back(warning("VIDEO_CODEC",
                           "OBS envía video " + codec_name(shown_.video) +
                               ", que las copias no pueden llevar: elige el codificador H.264 en "
                               "OBS → Ajustes → Salida",
                           tag_text(shown_.video)));
  if (shown_.audio)
    list.push_back(
        warning("AUDIO_CODEC",
                "OBS envía audio " + codec_name(shown_.audio) +
                    ", que las copias no pueden llevar: elige AAC en OBS → Ajustes → Salida",
                tag_text(shown_.audio)));
  // The evidence reads the live interval, not the snapshot, so a later key frame would make the
  // two figures differ.
  if (shown_.key_interval_ds)
    list.push_back(
        warning("KEYFRAME",
                "El intervalo de fotogramas clave de OBS es de " + tenths(shown_.key_interval_ds) +
                    "; ajústalo a 2 s en OBS → Ajustes → Salida",
                "medido entre dos fotogramas clave: " + std::to_string(key_interval_ms_) + " ms"));
  if (shown_.swing)
    list.push_back(warning("BITRATE_SWING", "OBS está perdiendo fotogramas al codificar",
                           "la entrada pasó de " + std::to_string(std::lround(swing_from_)) +
                               " a " + std::to_string(std::lround(swing_to_)) +
                               " kbps en un segundo"));
  return list;
}

std::string unsuitable_input(core::StatusDocument& document) {
  return document.edit([](core::Json& doc) -> std::string {
    auto it = doc.find("obsWarnings");
    if (it == doc.end() || !it->is_array()) return {};
    // The first codec entry wins; warnings() lists video before audio.
    for (const auto& w : *it) {
      if (!w.is_object()) continue;
      const auto code = w.value("code", std::string());
      if (code == "VIDEO_CODEC" || code == "AUDIO_CODEC") return w.value("text", std::string());
    }
    return {};
  });
}

}  // namespace relay_engine
