// Why a destination's attempt failed, in the producer's words: a code, a short
// text for the card, the whole sentence and the figure that proved it. Pure
// functions over what the attempt saw (the TLS check's verdict, how far the
// RTMP exchange got, how FFmpeg ended, the upload figures); the publisher,
// the TLS check and the worker gather that evidence. Nothing here is guessed:
// a cause without its evidence falls back to a plain description of the error.
//
// The status document keeps these beside the "issue<i>" texts, which stay as
// they are: `diagnosis` is an object keyed by destination index ("0".."7"),
// each value {code, brief, text, evidence, attempts, retryAt}; an entry
// disappears when the destination is accepted again or switched off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/status.hpp"
#include "platforms/connect_evidence.hpp"

namespace relay_engine {

struct Diagnosis {
  std::string code;      // upper case, stable: the panel and tests compare it
  std::string brief;     // a few words for the card
  std::string text;      // the whole sentence
  std::string evidence;  // the figure behind it
  bool operator==(const Diagnosis&) const = default;
};

// How far the RTMP exchange with the platform got.
enum class RtmpStage : std::uint8_t { none, handshake, connect_sent, publish_sent, live };

// How the attempt's FFmpeg ended, as the transform saw it.
struct TransformEnd {
  enum class How : std::uint8_t { none, missing, not_started, exited, lagged, other };
  How how = How::none;
  int exit_code = -1;       // exit status, or 128 + signal; -1 unknown
  std::string first_lines;  // its first error lines, masked, joined by " | "
  std::string path;         // the executable looked for (missing / not started)
};

// The upload of the attempt's last windows.
struct UploadFigures {
  std::uint64_t sent_kbps = 0;
  std::uint64_t need_kbps = 0;
  unsigned busy_percent = 0;  // share of the time spent writing to the platform
  unsigned slow_seconds = 0;  // how long it has been short without a break
};

struct AttemptEvidence {
  std::string host;  // the stored server's host
  platforms::ConnectEvidence connect;
  RtmpStage stage = RtmpStage::none;
  std::string refusal;  // the platform's own status code and description, masked
  std::uint64_t live_ms = 0;
  bool key_accepted_before = false;  // the same key was accepted earlier in this run
  TransformEnd transform;
  std::uint64_t transform_ms = 0;  // how long FFmpeg ran
  bool video_delivered = false;    // the transform gave coded video
  UploadFigures upload;
  bool upload_short = false;     // the upload rule held when the attempt ended
  std::string input_unsuitable;  // OBS's stream warning about a codec, when there is one
};

// The diagnosis of an attempt that ended with `result`; nullopt only for an
// attempt that never failed (a cancelled one).
std::optional<Diagnosis> diagnose(const core::Status& result, const AttemptEvidence& evidence,
                                  std::string_view platform);

// The platform's name in sentences: the table's name, or the host for the
// custom server.
std::string platform_name(unsigned index, std::string_view host);

// "Tu subida no alcanza: se envían X de Y kbps a <platform>".
Diagnosis slow_upload(const UploadFigures& figures, std::string_view platform);

// `text` with every occurrence of `secret` and every long run of letters and
// digits (what a key or token looks like) replaced by "•••".
std::string mask_secrets(std::string_view text, std::string_view secret = {});

// Writes or erases the destination's entry of `diagnosis` (one short edit).
void write_diagnosis(core::StatusDocument& document, unsigned index, const Diagnosis& diagnosis,
                     unsigned attempts, std::uint64_t retry_at);
void clear_diagnosis(core::StatusDocument& document, unsigned index);
// The same inside an edit the caller already holds.
void clear_diagnosis_in(core::Json& doc, unsigned index);

// The upload rule, fed once per rate window (about a second) while live: a
// window is short when the sent rate stays under 80 % of what the destination
// needs (in a window of at most 2.5 s: a longer one means the transform gave
// nothing), or the writes to the platform took 80 % of the window or more. Ten
// seconds of short windows without a break make the destination slow; five
// good seconds clear it.
class UploadWatch {
 public:
  enum class Change : std::uint8_t { none, appeared, cleared };

  // need_kbps 0: not known (the rate rule is not applied).
  Change window(std::uint64_t sent_kbps, std::uint64_t need_kbps, double busy_share,
                double seconds);

  bool slow() const { return slow_; }
  bool short_now() const { return short_seconds_ > 0; }
  const UploadFigures& figures() const { return figures_; }

 private:
  double short_seconds_ = 0;
  double good_seconds_ = 0;
  bool slow_ = false;
  UploadFigures figures_;
};

// Stream keys accepted in this run, per destination, as salted SHA-256 prints
// held only in memory: a later refusal of the same key can say it worked
// before without the key being kept anywhere.
class AcceptedKeys {
 public:
  void remember(unsigned index, std::string_view key);
  bool seen(unsigned index, std::string_view key) const;
};
AcceptedKeys& accepted_keys();  // the process's one record

}  // namespace relay_engine
