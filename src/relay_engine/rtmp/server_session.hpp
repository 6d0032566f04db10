// RTMP server session for publishing clients (OBS, FFmpeg), sans-IO.
//
// Caller contract: after the server handshake, construct the session, feed it
// every received byte block with handle_input() (the handshake's remaining
// bytes first) and process the returned results in order: write each Packet
// to the connection, act on each event, ignore UnhandledMessage if you wish.
// Requests (connect, releaseStream, publish) are raised as events with a
// request id; the caller decides and calls accept(id), which returns the
// answer packets. A request that is never accepted gets no answer at all.
// createStream and FCPublish are answered by the session itself, after the
// connect answer when a client sends them ahead of it. Requests may be raised
// before the connection is accepted (pipelining clients); deciding on them
// stays the caller's. An error result means the peer broke the protocol or a
// limit; end the connection. Keep a returned Result in a variable before
// iterating it (`for (auto& r : *session.accept(id))` would dangle).
// Received payloads are shared Bytes: pass them on, never copy them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "relay_engine/rtmp/chunk.hpp"
#include "relay_engine/rtmp/events.hpp"
#include "relay_engine/rtmp/session_input.hpp"

namespace rtmp {

struct ServerConfig {
  std::string fms_version = "FMS/3,0,1,1233";
  std::uint32_t chunk_size = 4096;
  std::uint32_t window_ack_size = 2500000;
  std::uint32_t peer_bandwidth = 1073741824;
  ChunkLimits limits = {};
  // Until a publish is accepted (and so the key checked), commands and data
  // messages are held to this: far above any real connect or publish.
  std::uint32_t max_command_before_publish = 64 * 1024;
};

using ServerResult =
    std::variant<Packet, ConnectionRequested, ReleaseStreamRequested, PublishRequested,
                 PublishFinished, AudioData, VideoData, StreamMetadata, AcknowledgementReceived,
                 UnhandledMessage>;

class ServerSession {
 public:
  explicit ServerSession(ServerConfig config = {});

  core::Result<std::vector<ServerResult>> handle_input(std::span<const std::uint8_t> bytes);
  // The same, appending the results to `out` (which the caller reuses).
  core::Status handle_input(std::span<const std::uint8_t> bytes, std::vector<ServerResult>& out);

  // Answers the request raised with `request_id`; an unknown or already
  // answered id is an error.
  core::Result<std::vector<ServerResult>> accept(std::uint32_t request_id);

 private:
  template <class Session, class ResultT>
  friend core::Result<std::vector<ResultT>> detail::feed_input(Session&, std::span<const std::uint8_t>);
  template <class Session, class ResultT>
  friend core::Status detail::feed_input(Session&, std::span<const std::uint8_t>, std::vector<ResultT>&);
  enum class RequestKind { connect, release_stream, publish };
  struct Request {
    RequestKind kind;
    double transaction = 0;
    std::uint32_t stream_id = 0;
    std::string stream_key;
  };

  core::Status handle_message(const Message& m, std::vector<ServerResult>& out);
  core::Status handle_command(const Message& m, std::vector<ServerResult>& out);
  void send(const Message& m, std::uint32_t csid, std::vector<ServerResult>& out);
  void send_command(std::uint32_t stream_id, std::uint32_t csid, std::span<const amf0::Value> values,
                    std::vector<ServerResult>& out);
  void finish_publish(std::vector<ServerResult>& out);
  void answer_automatic(bool create_stream, double transaction, std::vector<ServerResult>& out);

  ServerConfig config_;
  ChunkDecoder decoder_;
  std::vector<Message> messages_;  // one input step's decoded messages, reused
  ChunkEncoder encoder_;
  std::map<std::uint32_t, Request> requests_;
  std::uint32_t next_request_id_ = 1;
  std::uint32_t next_stream_id_ = 1;
  bool connected_ = false;
  // createStream / FCPublish that arrived before connect was accepted:
  // answered right after the connect answer. (true = createStream)
  std::vector<std::pair<bool, double>> deferred_;
  std::string app_name_;
  bool publishing_ = false;     // a publish was accepted
  bool publish_open_ = false;   // a publish was requested and has not finished
  std::uint32_t publish_stream_id_ = 0;
  std::string publish_key_;
  // Acknowledgements owed to the peer.
  std::uint32_t peer_window_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t acked_at_ = 0;
};

}  // namespace rtmp
