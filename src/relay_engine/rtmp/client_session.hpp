// RTMP client session for publishing to a server (RTMP or RTMPS ingest),
// sans-IO.
//
// Caller contract: create() returns the session and its first results (Set
// Chunk Size), to be written after the client handshake. Then call
// request_connection(app), feed every received byte block to handle_input()
// and process results in order (write each Packet, act on each event). On
// ConnectionAccepted call request_publishing(key): releaseStream, FCPublish
// and createStream are sent, and publish (live) follows on the created stream
// by itself; PublishAccepted or PublishRejected ends that. After
// PublishAccepted, publish_metadata/audio/video may be called; media is never
// dropped by the session. Pings are answered and acknowledgements sent by the
// session. An error result means a protocol fault or a call out of order
// (for example media before PublishAccepted); end the connection. The
// media Bytes are only referenced until the call returns: the packet holds
// the chunked copy that goes on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "relay_engine/rtmp/amf0.hpp"
#include "relay_engine/rtmp/chunk.hpp"
#include "relay_engine/rtmp/events.hpp"
#include "relay_engine/rtmp/session_input.hpp"

namespace rtmp {

struct ClientConfig {
  std::string tc_url;
  std::string flash_version = "WIN 23,0,0,207";
  std::uint32_t chunk_size = 4096;
  std::uint32_t window_ack = 2500000;
  std::uint32_t buffer_ms = 2000;
  ChunkLimits limits = {};
};

using ClientResult =
    std::variant<Packet, ConnectionAccepted, ConnectionRejected, PublishAccepted, PublishRejected,
                 AcknowledgementReceived, UnhandledMessage>;

class ClientSession {
 public:
  struct Created;
  static Created create(ClientConfig config);

  core::Result<std::vector<ClientResult>> request_connection(const std::string& app_name);
  core::Result<std::vector<ClientResult>> request_publishing(const std::string& stream_key);

  // Sent as @setDataFrame onMetaData with the properties as an ECMA array,
  // e.g. {videocodecid: 7, audiocodecid: 10, encoder: "Varnek Relaydeck"}.
  core::Result<std::vector<ClientResult>> publish_metadata(const amf0::Properties& metadata);
  core::Result<std::vector<ClientResult>> publish_audio(std::uint32_t timestamp, const Bytes& data);
  core::Result<std::vector<ClientResult>> publish_video(std::uint32_t timestamp, const Bytes& data);

  // The same as publish_audio/publish_video, but the chunks are appended to
  // the caller's `out` (which it reuses from message to message) instead of
  // a new Packet: the hot path allocates nothing. Media never raises events.
  core::Status write_audio(std::uint32_t timestamp, const Bytes& data, std::vector<std::uint8_t>& out);
  core::Status write_video(std::uint32_t timestamp, const Bytes& data, std::vector<std::uint8_t>& out);

  core::Result<std::vector<ClientResult>> handle_input(std::span<const std::uint8_t> bytes);

  bool publishing() const { return state_ == State::publishing; }

 private:
  template <class Session, class ResultT>
  friend core::Result<std::vector<ResultT>> detail::feed_input(Session&, std::span<const std::uint8_t>);
  template <class Session, class ResultT>
  friend core::Status detail::feed_input(Session&, std::span<const std::uint8_t>, std::vector<ResultT>&);
  enum class State { created, connecting, connected, creating_stream, publish_sent, publishing, failed };

  explicit ClientSession(ClientConfig config);
  core::Status handle_message(const Message& m, std::vector<ClientResult>& out);
  core::Status handle_command(const Message& m, std::vector<ClientResult>& out);
  void send(const Message& m, std::uint32_t csid, std::vector<ClientResult>& out);
  void send_command(std::uint32_t stream_id, std::uint32_t csid, std::span<const amf0::Value> values,
                    std::vector<ClientResult>& out);
  core::Result<std::vector<ClientResult>> publish_media(std::uint8_t type, std::uint32_t csid,
                                                        std::uint32_t timestamp, const Bytes& data);
  core::Status write_media(std::uint8_t type, std::uint32_t csid, std::uint32_t timestamp, const Bytes& data,
                           std::vector<std::uint8_t>& out);

  ClientConfig config_;
  ChunkDecoder decoder_;
  std::vector<Message> messages_;  // one input step's decoded messages, reused
  ChunkEncoder encoder_;
  State state_ = State::created;
  double next_transaction_ = 1;
  double connect_transaction_ = 0;
  double create_stream_transaction_ = 0;
  std::string stream_key_;
  std::uint32_t stream_id_ = 0;
  std::uint32_t peer_window_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t acked_at_ = 0;
};

struct ClientSession::Created {
  ClientSession session;
  std::vector<ClientResult> results;
};

}  // namespace rtmp
