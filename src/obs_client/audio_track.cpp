// Which audio track OBS's advanced output mode streams (AdvOut/TrackIndex).
#include <optional>
#include <string_view>

#include "core/deadline.hpp"
#include "obs_client/json_path.hpp"
#include "obs_client/limits.hpp"
#include "obs_client/local_ingest.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_client/track_text.hpp"

namespace obs_client {

namespace {

constexpr std::uint8_t kMaxTrack = 6;

// Folds only A to Z, independent of locale; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Built outside the coroutine (see profile_query in stream_target.cpp).
Json track_setting(std::uint8_t track) {
  return {{"parameterCategory", "AdvOut"}, {"parameterName", "TrackIndex"}, {"parameterValue", std::to_string(track)}};
}

constexpr const char* kOutputStatus[] = {"GetStreamStatus", "GetRecordStatus"};

}  // namespace

// Takes decimal digits after at most one plus sign, so "+3" gives 3, while "", "+", "-1" and " 3"
// give nothing. Values up to 255 pass; the caller narrows the range.
std::optional<std::uint8_t> parse_track(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value never exceeds 2559 and cannot overflow: "256" goes 2, 25,
    // 256 and is refused.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Track 0 only reads the setting; 1 to 6 write it first. Both paths need the advanced output mode
// and end in the same read, so the answer is what OBS reports and not the argument.
core::Task<core::Result<std::uint8_t>> obs_track(core::StatusDocument& document,
                                                 std::uint8_t track) {
  if (track > kMaxTrack) co_return core::fail("INPUT");
  auto conn = co_await connect(document);
  if (!conn) co_return conn.take_error();

  auto mode = co_await parameter(*conn, "Output", "Mode");
  if (!mode) co_return mode.take_error();
  if (!equals_ignoring_ascii_case(*mode, "advanced")) co_return core::fail("ADVANCED");

  if (track != 0) {
    // Reading is always allowed; a change only while nothing streams or records.
    if (status_flag(document, "armed") || status_flag(document, "input"))
      co_return core::fail("ACTIVE");
    // Both outputs are asked before the write, and a failed query also ends the call, leaving the
    // setting untouched.
    for (const char* output : kOutputStatus) {
      auto status = co_await request(*conn, output);
      if (!status) co_return status.take_error();
      if (!boolean_is(*status, {"outputActive"}, false)) co_return core::fail("ACTIVE");
    }
    auto set = co_await request(*conn, "SetProfileParameter", track_setting(track));
    if (!set) co_return set.take_error();
  }

  auto text = co_await parameter(*conn, "AdvOut", "TrackIndex");
  if (!text) co_return text.take_error();
  const auto now = parse_track(*text);
  // Asking for 3 and reading back 2 fails; reading 0 or 7 fails even when nothing was written.
  if (!now || *now < 1 || *now > kMaxTrack || (track != 0 && *now != track)) co_return core::fail("OBS_REQUEST");
  co_return *now;
}

core::Task<core::Answer> obs_track_command(core::StatusDocument& document,
                                           core::ObsTrackArgs args) {
  if (args.track > kMaxTrack) co_return core::fail("INPUT");
  auto finished =
      co_await core::within(obs_track(document, args.track), limits::obs_track, "TIMEOUT");
  // Two results are nested here: the outer comes from the deadline wrapper, the inner from
  // obs_track. Either error is passed on unchanged.
  if (!finished) co_return finished.take_error();
  if (!*finished) co_return finished->take_error();
  co_return Json(finished->value());
}

}  // namespace obs_client
