/*
 * Drives the publishing side of an RTMP connection as a state machine that does no I/O itself.
 * Request methods check the state, encode their messages into result packets and move the state
 * on. Received bytes go through the shared input step, which decodes them and calls back into the
 * message and command handlers; these match server answers to stored transaction ids. Both
 * outgoing paths, result packets and direct media writes, share one encoder, so their bytes must
 * reach the wire in the order they were produced.
 */
#include "relay_engine/rtmp/client_session.hpp"

#include "relay_engine/rtmp/command.hpp"

namespace rtmp {

using amf0::Null;
using amf0::Object;
using amf0::Value;

// The decoder takes its limits from config_, not from the moved-from parameter. This relies on
// config_ being declared before decoder_, since members are initialised in declaration order.
ClientSession::ClientSession(ClientConfig config) : config_(std::move(config)), decoder_(config_.limits) {}

ClientSession::Created ClientSession::create(ClientConfig config) {
  Created created{ClientSession(std::move(config)), {}};
  ClientSession& s = created.session;
  s.send(set_chunk_size_message(s.config_.chunk_size), chunk_stream::control, created.results);
  // Raised only after the Set Chunk Size message is encoded, because the peer keeps reading at the
  // old size (128 by default) until it has that message.
  s.encoder_.set_chunk_size(s.config_.chunk_size);
  return created;
}

void ClientSession::send(const Message& m, std::uint32_t csid, std::vector<ClientResult>& out) {
  // The encoder picks each header from the previous message on the same chunk stream, so a packet
  // that is dropped or reordered leaves the peer decoding later ones against the wrong state.
  out.emplace_back(encoder_.packet(m, csid));
}

void ClientSession::send_command(std::uint32_t stream_id, std::uint32_t csid, std::span<const Value> values,
                                 std::vector<ClientResult>& out) {
  send(detail::command_message(stream_id, values), csid, out);
}

core::Result<std::vector<ClientResult>> ClientSession::request_connection(const std::string& app_name) {
  if (state_ != State::created) return core::fail("RTMP_STATE");
  std::vector<ClientResult> out;
  send(window_ack_size_message(config_.window_ack), chunk_stream::control, out);
  // Ids come from one counter starting at 1: connect takes 1, releaseStream 2, FCPublish 3,
  // createStream 4 and publish 5. The stored id lets handle_command recognise the answer.
  connect_transaction_ = next_transaction_++;
  const Value connect[] = {"connect", connect_transaction_,
                           Object{{{"app", app_name},
                                   {"type", "nonprivate"},
                                   {"flashVer", config_.flash_version},
                                   {"swfUrl", config_.tc_url},
                                   {"tcUrl", config_.tc_url}}}};
  send_command(0, chunk_stream::command, connect, out);
  state_ = State::connecting;
  return out;
}

core::Result<std::vector<ClientResult>> ClientSession::request_publishing(const std::string& stream_key) {
  if (state_ != State::connected) return core::fail("RTMP_STATE");
  std::vector<ClientResult> out;
  // Kept because publish, which also needs the key, is sent later from handle_command, once
  // createStream has been answered.
  stream_key_ = stream_key;
  const Value release[] = {"releaseStream", next_transaction_++, Null{}, stream_key};
  send_command(0, chunk_stream::command, release, out);
  const Value fcpublish[] = {"FCPublish", next_transaction_++, Null{}, stream_key};
  send_command(0, chunk_stream::command, fcpublish, out);
  create_stream_transaction_ = next_transaction_++;
  const Value create_stream[] = {"createStream", create_stream_transaction_, Null{}};
  send_command(0, chunk_stream::command, create_stream, out);
  state_ = State::creating_stream;
  return out;
}

core::Result<std::vector<ClientResult>> ClientSession::publish_metadata(const amf0::Properties& metadata) {
  if (state_ != State::publishing) return core::fail("RTMP_STATE");
  std::vector<ClientResult> out;
  const Value data[] = {"@setDataFrame", "onMetaData", amf0::EcmaArray{metadata}};
  send(detail::command_message(stream_id_, data, message_type::data_amf0), chunk_stream::stream_command, out);
  return out;
}

core::Result<std::vector<ClientResult>> ClientSession::publish_media(std::uint8_t type, std::uint32_t csid,
                                                                     std::uint32_t timestamp, const Bytes& data) {
  if (state_ != State::publishing) return core::fail("RTMP_STATE");
  // A message length is a 24-bit field, so 0xFFFFFF (16777215) bytes is the largest body. A null
  // buffer is refused, while an empty one passes.
  if (!data || data->size() > 0xFFFFFF) return core::fail("RTMP_MEDIA_SIZE");
  std::vector<ClientResult> out;
  send(Message{timestamp, type, stream_id_, data}, csid, out);
  return out;
}

core::Status ClientSession::write_media(std::uint8_t type, std::uint32_t csid, std::uint32_t timestamp,
                                       const Bytes& data, std::vector<std::uint8_t>& out) {
  if (state_ != State::publishing) return core::fail("RTMP_STATE");
  if (!data || data->size() > 0xFFFFFF) return core::fail("RTMP_MEDIA_SIZE");
  encoder_.write(Message{timestamp, type, stream_id_, data}, csid, out);
  return {};
}

core::Status ClientSession::write_audio(std::uint32_t timestamp, const Bytes& data, std::vector<std::uint8_t>& out) {
  return write_media(message_type::audio, chunk_stream::audio, timestamp, data, out);
}

core::Status ClientSession::write_video(std::uint32_t timestamp, const Bytes& data, std::vector<std::uint8_t>& out) {
  return write_media(message_type::video, chunk_stream::video, timestamp, data, out);
}

core::Result<std::vector<ClientResult>> ClientSession::publish_audio(std::uint32_t timestamp, const Bytes& data) {
  return publish_media(message_type::audio, chunk_stream::audio, timestamp, data);
}

core::Result<std::vector<ClientResult>> ClientSession::publish_video(std::uint32_t timestamp, const Bytes& data) {
  return publish_media(message_type::video, chunk_stream::video, timestamp, data);
}

core::Result<std::vector<ClientResult>> ClientSession::handle_input(std::span<const std::uint8_t> bytes) {
  // Calls handle_message for each decoded message, then queues an acknowledgement if one is due.
  // On an error, results already gathered from this block are not returned.
  return detail::feed_input<ClientSession, ClientResult>(*this, bytes);
}

core::Status ClientSession::handle_message(const Message& m, std::vector<ClientResult>& out) {
  const auto& payload = *m.payload;
  switch (m.type_id) {
    case message_type::set_chunk_size:
    case message_type::abort:
    case message_type::set_peer_bandwidth:
      // The decoder has already applied chunk size and abort by this point, and a peer bandwidth
      // message gets no reply.
      return {};
    case message_type::acknowledgement:
      if (auto v = read_u32_be(payload)) out.emplace_back(AcknowledgementReceived{*v});
      return {};
    case message_type::window_ack_size:
      // The input step reads this after handling the whole block, so a new window already counts
      // for the block that carried it. While it is 0, no acknowledgements are sent.
      if (auto v = read_u32_be(payload)) peer_window_ = *v;
      return {};
    case message_type::user_control:
      if (auto uc = parse_user_control(payload); uc && uc->event == user_control_event::ping_request)
        send(user_control_message(user_control_event::ping_response, uc->value), chunk_stream::control, out);
      return {};
    case message_type::command_amf0:
      return handle_command(m, out);
    default:
      out.emplace_back(UnhandledMessage{m});
      return {};
  }
}

core::Status ClientSession::handle_command(const Message& m, std::vector<ClientResult>& out) {
  auto parsed = detail::parse_command(*m.payload);
  if (!parsed) return parsed.take_error();
  const detail::Command& c = *parsed;
  const bool result = c.name == "_result";
  const bool error = c.name == "_error";

  if ((result || error) && state_ == State::connecting && c.transaction == connect_transaction_) {
    const amf0::Properties* info = c.object_at(1);
    const std::string code = detail::text_of(info, "code");
    // A _result without a code counts as success; one with any other code is a rejection, as is
    // every _error.
    if (result && (code.empty() || code == "NetConnection.Connect.Success")) {
      state_ = State::connected;
      out.emplace_back(ConnectionAccepted{});
    } else {
      state_ = State::failed;
      std::string description = detail::text_of(info, "description");
      out.emplace_back(ConnectionRejected{description.empty() ? code : description});
    }
    return {};
  }
  if ((result || error) && state_ == State::creating_stream && c.transaction == create_stream_transaction_) {
    // Argument 0 follows the command object, so it is the same slot as object_at(1) below: a
    // stream id in a _result, or an info object in a refusal.
    const Value* id = c.arg(0);
    if (error || !id || !id->number() || *id->number() < 0 || *id->number() > 0xFFFFFFFF) {
      state_ = State::failed;
      const amf0::Properties* info = c.object_at(1);
      out.emplace_back(
          PublishRejected{detail::text_of(info, "code"), detail::text_of(info, "description")});
      return {};
    }
    // Set before the two sends below, which both address the new stream.
    stream_id_ = static_cast<std::uint32_t>(*id->number());
    // Set Buffer Length carries the configured buffer; publishing servers
    // ignore it, players use it.
    send(set_buffer_length_message(stream_id_, config_.buffer_ms), chunk_stream::control, out);
    const Value publish[] = {"publish", next_transaction_++, Null{}, stream_key_, "live"};
    send_command(stream_id_, chunk_stream::stream_command, publish, out);
    state_ = State::publish_sent;
    return {};
  }
  // Must stay after the two checks above, or it would swallow the connect and createStream
  // answers. With five ids issued, 1 to 5 are absorbed here, while 0 or 6 falls through and is
  // reported as unhandled.
  if ((result || error) && c.transaction >= 1 && c.transaction < next_transaction_) {
    return {};  // answers to releaseStream and FCPublish carry nothing we need
  }
  if (c.name == "onStatus") {
    const amf0::Properties* info = c.object_at(1);
    const std::string code = detail::text_of(info, "code");
    // The outcome of publish is taken from onStatus and only while it is awaited. A status that is
    // neither the start code nor level "error" leaves the state alone and reaches the caller as an
    // UnhandledMessage.
    if (state_ == State::publish_sent && code == "NetStream.Publish.Start") {
      state_ = State::publishing;
      out.emplace_back(PublishAccepted{});
      return {};
    }
    if (state_ == State::publish_sent && detail::text_of(info, "level") == "error") {
      state_ = State::failed;
      out.emplace_back(PublishRejected{code, detail::text_of(info, "description")});
      return {};
    }
  }
  out.emplace_back(UnhandledMessage{m});
  return {};
}

}  // namespace rtmp
