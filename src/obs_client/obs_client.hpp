// OBS control over obs-websocket 5 at ws://127.0.0.1:4455.
//
// Every operation opens its own short connection, uses it and drops it (the
// TCP connection is closed without a WebSocket closing handshake); only the
// monitor keeps one open. A connection belongs to one task at a time. None of
// the session functions has a time limit of its own: callers wrap the whole of
// their work, opening included, in their own limit. What they report goes
// into the status document they are handed, which must outlive them and
// every connection opened with it.
//
// Failures are upper-case codes: "OBS" (unreachable, connection lost, not
// JSON, send failed), "AUTH" (authentication off or identification refused),
// "OBS_REQUEST" (a request refused), "ACTIVE", "TARGET", "ADVANCED", "INPUT",
// "TIMEOUT", and the vault's "EMPTY" / "VAULT" passed through. The OBS password
// never appears in any error text.
//
// Every attempt to open a connection, whoever makes it, leaves in the status
// key `obsProblem` why it failed (null once identified): its code, or where
// OBS told more than "OBS", "OBS_PORT" (nothing accepts on port 4455),
// "OBS_PASSWORD" (closed with 4009, authentication failed) or "OBS_VERSION"
// (closed with 4010, the protocol version refused). These are status values
// only; no operation returns them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"

namespace obs_client {

using core::Json;

// An identified obs-websocket connection. Move-only; destroying it closes TCP.
class Connection {
 public:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// --- Session -----------------------------------------------------------------

// Opens and identifies a connection with this password; the events it meets
// and the attempt's `obsProblem` are reported into `document`.
core::Task<core::Result<Connection>> connect_with(core::StatusDocument& document,
                                                  std::string password);
// The same with the password of vault record "obs" (vault errors unchanged).
core::Task<core::Result<Connection>> connect(core::StatusDocument& document);

// base64 (standard alphabet, padded) of SHA-256 of the text: 44 characters.
std::string hash(std::string_view text);

// The next text message as JSON; control and binary frames are skipped.
core::Task<core::Result<Json>> read(Connection& conn);
// Sends one compact JSON text frame.
core::Task<core::Status> send(Connection& conn, const Json& message);
// One request; its responseData (null when absent). Events met while waiting
// update the status keys `live` and `transition` of the connection's document.
core::Task<core::Result<Json>> request(Connection& conn, std::string type, Json data = Json::object());

// One GetStreamStatus on `conn`: OBS's `outputActive` (a boolean, else
// "OBS_REQUEST") and the `outputState` of every StreamStateChanged event met
// before the answer, in order. Touches no status key.
struct StreamRound {
  bool active = false;
  std::vector<std::string> states;
};
core::Task<core::Result<StreamRound>> stream_round(Connection& conn);

// --- Monitor -----------------------------------------------------------------

// Polls OBS once a second into `document`; never ends.
core::Task<void> monitor(core::StatusDocument& document);

// --- Stream target, stream start/stop, audio track -----------------------------

// Points OBS's stream service at the local ingest with the local key, then
// stores the password as vault record "obs". No limit of its own. "ACTIVE"
// while `document` says the broadcast is armed.
core::Task<core::Status> configure(core::StatusDocument& document, std::string password);
// "StartStream" or "StopStream", under a 7 s limit ("OBS" when it passes).
core::Task<core::Status> command(core::StatusDocument& document, std::string action);
// Reads (0) or sets (1 to 6) OBS's streaming audio track; the track now set.
// A change is "ACTIVE" while `document` says armed or input.
core::Task<core::Result<std::uint8_t>> obs_track(core::StatusDocument& document,
                                                 std::uint8_t track);
// The `obs_track` command: "INPUT" above 6, else the procedure under 6 s
// ("TIMEOUT"); success is the track number as a JSON number.
core::Task<core::Answer> obs_track_command(core::StatusDocument& document, core::ObsTrackArgs args);

// One OBS profile parameter: its value, else its default, else "".
core::Task<core::Result<std::string>> parameter(Connection& conn, std::string category, std::string name);
// Whether GetStreamServiceSettings' response points at the local ingest with `key`.
bool local_target(const Json& settings, const std::string& key);

}  // namespace obs_client
