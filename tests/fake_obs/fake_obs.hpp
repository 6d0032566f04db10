// A fake OBS Studio: an obs-websocket 5 server on 127.0.0.1:4455 that
// behaves as OBS 29 / obs-websocket 5.1 does where the relay depends on it
// (Hello with salt and challenge, the SHA-256 authentication check and its
// 4009 close, OBS's response fields and types, its request error codes, the
// StreamStateChanged events of a real stream output), plus controls for tests:
// injected events and frames, slow, refused or dropped requests, and
// counters of connections and requests.
//
// The server runs on a thread of its own; every member function may be
// called from any thread. StartStream really streams: it starts an FFmpeg
// publisher towards the server and key of the stream service settings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_obs {

using Json = nlohmann::json;

struct Frame {
  enum class Kind { text, binary, ping, pong };
  Kind kind = Kind::text;
  std::string payload;
};

struct Options {
  bool auth = true;
  std::string password;  // checked when auth is on; never printed
  std::string address = "127.0.0.1";
  std::uint16_t port = 4455;
  std::string ffmpeg = "ffmpeg";
  // The one obs-websocket RPC version it speaks (Hello's rpcVersion); an
  // Identify asking for another is closed with 4010.
  int rpc_version = 1;
};

// What happens to requests of one type, until cleared.
struct Rule {
  std::optional<int> refuse_code;      // answer result false with this code
  std::string refuse_comment;          // and this comment (none when empty)
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool drop = false;                   // close TCP instead of answering
  bool ignore = false;                 // answer success without doing anything
};

class FakeObs {
 public:
  // Binds and listens before returning; throws when the address is taken.
  explicit FakeObs(Options options = {});
  ~FakeObs();  // closes every connection, stops the publisher, joins the thread
  FakeObs(const FakeObs&) = delete;
  FakeObs& operator=(const FakeObs&) = delete;

  // --- OBS's settings -------------------------------------------------------
  void set_auth(bool on, std::string password);
  // Null removes the value (or the default).
  void set_profile_parameter(const std::string& category, const std::string& name, Json value,
                             Json default_value);
  std::optional<std::string> profile_parameter(const std::string& category, const std::string& name) const;
  void set_stream_service(std::string type, Json settings);
  Json stream_service() const;  // GetStreamServiceSettings' responseData
  // SetStreamServiceSettings then answers success but OBS keeps its service.
  void keep_stream_service(bool on);
  void set_recording(bool on);
  // A stream output without a publisher (active or not) with this byte count.
  void simulate_stream(bool active, std::uint64_t bytes);

  // --- Request behaviour ----------------------------------------------------
  void set_rule(const std::string& request_type, Rule rule);
  // Merge patch (RFC 7386) applied to every responseData of this type; a null
  // member removes it, e.g. {"cpuUsage": null}.
  void patch_response(const std::string& request_type, Json patch);
  // One-shot: frames sent on the connection just before the next answer to
  // this request type.
  void before_response(const std::string& request_type, std::vector<Frame> frames);
  void clear_rules();

  // --- Actions --------------------------------------------------------------
  // The producer's own Start / Stop Streaming in OBS (its button, a hotkey):
  // the same output, events and publisher as StartStream / StopStream, with
  // no request. False when the output already runs / does not run.
  bool press_start();
  bool press_stop();
  // The RTMP connection to the server breaks while streaming and OBS brings
  // it back, as OBS 29 does: RECONNECTING (outputActive false, while
  // GetStreamStatus still says active with outputReconnecting true), the
  // publisher gone, a new one after `retry`, then RECONNECTED (outputActive
  // true). No STOPPED, no STARTED. False when not streaming.
  bool break_stream(std::chrono::milliseconds retry = std::chrono::milliseconds(2000));
  // To every identified connection subscribed to the event's category.
  void emit_event(const std::string& type, Json data = Json::object());
  // Raw frames to every identified connection.
  void send_frame(Frame frame);
  // Closes every connection's TCP at once (no closing handshake).
  void drop_all();

  // --- Observation ----------------------------------------------------------
  int connections_accepted() const;
  int connections_open() const;
  // Connections the client ended with a WebSocket close frame (not just TCP).
  int closing_handshakes() const;
  std::vector<std::chrono::steady_clock::time_point> connection_times() const;
  std::vector<std::string> requests() const;  // request types in arrival order
  // Every text message received, as sent (Identify holds a password hash).
  std::vector<std::string> received() const;
  void clear_requests();  // both logs
  bool stream_active() const;
  pid_t publisher_pid() const;  // -1 without a running publisher
  std::uint64_t output_bytes() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Event subscription bit and intent of an event type (1, General, when unknown).
int event_category(const std::string& type);

}  // namespace fake_obs
