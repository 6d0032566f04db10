/*
 * Runs the server side of an RTMP publishing session, turning decoded messages into events for the
 * caller and answer packets for the peer. Input goes through the shared feed_input step;
 * handle_message sorts messages by type and passes commands on to handle_command. Commands that
 * need a decision are stored in requests_ under a fresh id and raised as events, and accept later
 * looks up the id and builds the answer. Packets and events share one result vector, so their
 * order there is the order in which they must be processed.
 */
#include "relay_engine/rtmp/server_session.hpp"

#include <algorithm>

#include "relay_engine/rtmp/command.hpp"

namespace rtmp {

using amf0::Null;
using amf0::Object;
using amf0::Value;

// config_ is declared before decoder_ in the class, so it is already filled when decoder_ reads
// its limits.
ServerSession::ServerSession(ServerConfig config)
    : config_(std::move(config)), decoder_(config_.limits) {
  // The smaller value wins, so the early limit cannot exceed the general one. Accepting a publish
  // lifts it to limits.max_command_size.
  decoder_.set_max_command_size(std::min(config_.max_command_before_publish, config_.limits.max_command_size));
}

void ServerSession::send(const Message& m, std::uint32_t csid, std::vector<ServerResult>& out) {
  out.emplace_back(encoder_.packet(m, csid));
}

void ServerSession::send_command(std::uint32_t stream_id, std::uint32_t csid,
                                 std::span<const Value> values, std::vector<ServerResult>& out) {
  send(detail::command_message(stream_id, values), csid, out);
}

core::Result<std::vector<ServerResult>> ServerSession::handle_input(std::span<const std::uint8_t> bytes) {
  return detail::feed_input<ServerSession, ServerResult>(*this, bytes);
}

core::Status ServerSession::handle_input(std::span<const std::uint8_t> bytes, std::vector<ServerResult>& out) {
  return detail::feed_input<ServerSession, ServerResult>(*this, bytes, out);
}

core::Status ServerSession::handle_message(const Message& m, std::vector<ServerResult>& out) {
  // Relies on the payload being non-null, which holds for decoded messages.
  const auto& payload = *m.payload;
  switch (m.type_id) {
    case message_type::set_chunk_size:
    case message_type::abort:
    case message_type::set_peer_bandwidth:
      return {};  // chunk-level ones are applied by the decoder already
    case message_type::acknowledgement:
      // A payload shorter than 4 bytes is dropped silently and does not end the session; the
      // window size case below does the same.
      if (auto v = read_u32_be(payload)) out.emplace_back(AcknowledgementReceived{*v});
      return {};
    case message_type::window_ack_size:
      if (auto v = read_u32_be(payload)) peer_window_ = *v;
      return {};
    case message_type::user_control:
      if (auto uc = parse_user_control(payload); uc && uc->event == user_control_event::ping_request)
        send(user_control_message(user_control_event::ping_response, uc->value), chunk_stream::control, out);
      return {};
    case message_type::audio:
      out.emplace_back(AudioData{m.timestamp, m.payload});
      return {};
    case message_type::video:
      out.emplace_back(VideoData{m.timestamp, m.payload});
      return {};
    case message_type::data_amf0: {
      // Metadata is informative; a malformed one is passed on, not fatal.
      auto values = amf0::decode_all(payload);
      if (values) {
        std::size_t at = 0;
        // Publishers may put "@setDataFrame" in front of the metadata. With {"@setDataFrame",
        // "onMetaData", properties}, at becomes 1 and the properties are read from index 2;
        // without the prefix they are at index 1.
        if (!values->empty() && (*values)[0].string() && *(*values)[0].string() == "@setDataFrame") at = 1;
        if (values->size() > at + 1 && (*values)[at].string() && *(*values)[at].string() == "onMetaData") {
          if (auto* props = (*values)[at + 1].properties()) {
            out.emplace_back(StreamMetadata{*props});
            return {};
          }
        }
      }
      out.emplace_back(UnhandledMessage{m});
      return {};
    }
    case message_type::command_amf0:
      return handle_command(m, out);
    default:
      out.emplace_back(UnhandledMessage{m});
      return {};
  }
}

core::Status ServerSession::handle_command(const Message& m, std::vector<ServerResult>& out) {
  auto parsed = detail::parse_command(*m.payload);
  // Unlike malformed metadata, a command that cannot be parsed is returned as an error.
  if (!parsed) return parsed.take_error();
  const detail::Command& c = *parsed;
  // Unanswered requests and deferred answers are bounded: a peer cannot grow them without end.
  constexpr std::size_t max_outstanding = 64;
  // Tested before the name is looked at, so once either container holds 64 entries any further
  // command fails, even one that would add nothing. Entries leave requests_ only through accept.
  if (requests_.size() >= max_outstanding || deferred_.size() >= max_outstanding)
    return core::fail("RTMP_LIMIT_REQUESTS");

  if (c.name == "connect") {
    const std::uint32_t id = next_request_id_++;
    std::string app = detail::text_of(c.object_at(0), "app");
    // The client's transaction number is kept because the later _result must repeat it for the
    // client to match answer and request.
    requests_[id] = Request{RequestKind::connect, c.transaction, 0, {}};
    // Remembered because later release and publish events report the app name, which their own
    // commands are not searched for.
    app_name_ = app;
    out.emplace_back(ConnectionRequested{id, std::move(app)});
    return {};
  }
  if (c.name == "releaseStream") {
    const std::uint32_t id = next_request_id_++;
    const std::string* key = c.string_arg(0);
    requests_[id] = Request{RequestKind::release_stream, c.transaction, 0, {}};
    out.emplace_back(ReleaseStreamRequested{id, app_name_, key ? *key : std::string{}});
    return {};
  }
  if (c.name == "FCPublish" || c.name == "createStream") {
    const bool create = c.name == "createStream";
    // Before the connect answer has gone out, only the kind and transaction are queued; accept
    // replays them in arrival order.
    if (connected_) answer_automatic(create, c.transaction, out);
    else deferred_.emplace_back(create, c.transaction);
    return {};
  }
  if (c.name == "publish") {
    const std::uint32_t id = next_request_id_++;
    const std::string* key = c.string_arg(0);
    const std::string* mode = c.string_arg(1);
    // The message stream the publish came in on is stored, since both the stream begin event and
    // the onStatus answer must name it.
    requests_[id] = Request{RequestKind::publish, c.transaction, m.stream_id, key ? *key : std::string{}};
    publish_open_ = true;
    publish_key_ = key ? *key : std::string{};
    // A missing key is reported as an empty string, a missing mode as "live".
    out.emplace_back(PublishRequested{id, app_name_, key ? *key : std::string{}, mode ? *mode : "live"});
    return {};
  }
  if (c.name == "FCUnpublish" || c.name == "deleteStream" || c.name == "closeStream") {
    // A client may send several of these commands for one publish; finish_publish raises the event
    // for the first and ignores the rest.
    finish_publish(out);
    return {};
  }
  out.emplace_back(UnhandledMessage{m});
  return {};
}

// Both answers carry a null command object; only createStream adds a fourth value, the new stream
// id, counting up from 1.
void ServerSession::answer_automatic(bool create_stream, double transaction, std::vector<ServerResult>& out) {
  if (create_stream) {
    const std::uint32_t stream_id = next_stream_id_++;
    const Value answer[] = {"_result", transaction, Null{}, stream_id};
    send_command(0, chunk_stream::command, answer, out);
  } else {
    const Value answer[] = {"_result", transaction, Null{}};
    send_command(0, chunk_stream::command, answer, out);
  }
}

void ServerSession::finish_publish(std::vector<ServerResult>& out) {
  // Raised for a publish that was requested, accepted or not yet: a client
  // may stop before the caller got to answer. No answer is sent; clients
  // close the connection right after.
  if (!publish_open_) return;
  publish_open_ = false;
  publishing_ = false;
  out.emplace_back(PublishFinished{app_name_, std::move(publish_key_)});
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  publish_key_.clear();
}

core::Result<std::vector<ServerResult>> ServerSession::accept(std::uint32_t request_id) {
  auto it = requests_.find(request_id);
  if (it == requests_.end()) return core::fail("RTMP_REQUEST");
  const Request request = std::move(it->second);
  // Erased before answering, so a second accept with the same id fails instead of sending the
  // answer twice. The request was moved out first because erasing invalidates the iterator.
  requests_.erase(it);

  std::vector<ServerResult> out;
  switch (request.kind) {
    case RequestKind::connect: {
      // The order real servers use: window, bandwidth, chunk size, then _result.
      send(window_ack_size_message(config_.window_ack_size), chunk_stream::control, out);
      send(set_peer_bandwidth_message(config_.peer_bandwidth, 2), chunk_stream::control, out);
      send(set_chunk_size_message(config_.chunk_size), chunk_stream::control, out);
      // Must follow the announcement: that message still has to be chunked at the size the peer
      // currently expects, and everything after it, starting with _result, uses the new one.
      encoder_.set_chunk_size(config_.chunk_size);
      const Value answer[] = {
          "_result", request.transaction,
          Object{{{"fmsVer", config_.fms_version}, {"capabilities", 31}}},
          Object{{{"level", "status"},
                  {"code", "NetConnection.Connect.Success"},
                  {"description", "Connection succeeded."},
                  {"objectEncoding", 0}}}};
      send_command(0, chunk_stream::command, answer, out);
      // Set before the queue is drained; from here on createStream and FCPublish are answered as
      // they arrive.
      connected_ = true;
      for (const auto& [create, transaction] : deferred_) answer_automatic(create, transaction, out);
      deferred_.clear();
      break;
    }
    case RequestKind::release_stream: {
      const Value answer[] = {"_result", request.transaction, Null{}};
      send_command(0, chunk_stream::command, answer, out);
      break;
    }
    case RequestKind::publish: {
      send(user_control_message(user_control_event::stream_begin, request.stream_id), chunk_stream::control,
           out);
      // The key is not echoed back: it is a secret and the client knows it.
      const Value status[] = {"onStatus", 0, Null{},
                              Object{{{"level", "status"},
                                      {"code", "NetStream.Publish.Start"},
                                      {"description", "Start publishing"}}}};
      // Sent on the stream being published, not on stream 0 like the _result answers, and with
      // transaction 0 because onStatus is a notification and not a reply.
      send_command(request.stream_id, chunk_stream::stream_command, status, out);
      publishing_ = true;
      publish_stream_id_ = request.stream_id;
      // The client has now been accepted by the caller, so the tighter limit set in the
      // constructor ends here.
      decoder_.set_max_command_size(config_.limits.max_command_size);
      break;
    }
  }
  return out;
}

}  // namespace rtmp
