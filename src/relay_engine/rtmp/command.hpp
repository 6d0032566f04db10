// Internal: AMF0 command messages as both sessions read and write them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "relay_engine/rtmp/amf0.hpp"
#include "relay_engine/rtmp/message.hpp"
#include "relay_engine/rtmp/session_input.hpp"

namespace rtmp::detail {

struct Command {
  std::string name;
  double transaction = 0;
  std::vector<amf0::Value> values;  // everything after the transaction id (command object first)

  // Argument `i` after the command object, or nullptr.
  const amf0::Value* arg(std::size_t i) const { return i + 1 < values.size() ? &values[i + 1] : nullptr; }
  const std::string* string_arg(std::size_t i) const {
    auto* v = arg(i);
    return v ? v->string() : nullptr;
  }
  // Properties of the first object argument at or after `from` (command object is 0).
  const amf0::Properties* object_at(std::size_t index) const {
    return index < values.size() ? values[index].properties() : nullptr;
  }
};

inline core::Result<Command> parse_command(std::span<const std::uint8_t> payload) {
  auto values = amf0::decode_all(payload);
  if (!values) return values.take_error();
  if (values->empty() || !(*values)[0].string()) return core::fail("RTMP_COMMAND");
  Command c;
  c.name = *(*values)[0].string();
  // FFmpeg's server sends onFCPublish as a bare name, without transaction id.
  if (values->size() < 2 || !(*values)[1].number()) return c;
  c.transaction = *(*values)[1].number();
  c.values.assign(std::make_move_iterator(values->begin() + 2), std::make_move_iterator(values->end()));
  return c;
}

inline Message command_message(std::uint32_t stream_id, std::span<const amf0::Value> values,
                               std::uint8_t type = message_type::command_amf0) {
  return Message{0, type, stream_id, make_bytes(amf0::encode_all(values))};
}

inline std::string text_of(const amf0::Properties* props, std::string_view name) {
  if (!props) return {};
  auto* v = amf0::find(*props, name);
  return v && v->string() ? *v->string() : std::string{};
}

// Counts received bytes; true when an acknowledgement is due: the peer asked,
// with Window Acknowledgement Size, to hear each time `window` more arrived.
inline bool ack_due(std::uint32_t window, std::uint64_t& received, std::uint64_t& acked_at, std::size_t n) {
  received += n;
  if (window == 0 || received - acked_at < window) return false;
  acked_at = received;
  return true;
}

// The input step both sessions share: decode the chunks of `bytes`, hand each
// complete message to `handle` (which appends results to `out`), then queue
// an Acknowledgement when the peer's window has been crossed. The decoded
// messages pass through the session's own reused list.
template <class Session, class ResultT>
core::Status feed_input(Session& session, std::span<const std::uint8_t> bytes, std::vector<ResultT>& out) {
  auto& messages = session.messages_;
  messages.clear();
  auto fed = session.decoder_.feed(bytes, messages);
  core::Status handled;
  for (std::size_t i = 0; fed && handled && i < messages.size(); ++i) handled = session.handle_message(messages[i], out);
  messages.clear();  // the payloads now belong to the results alone
  if (!fed) return fed;
  if (!handled) return handled;
  if (ack_due(session.peer_window_, session.received_, session.acked_at_, bytes.size()))
    session.send(acknowledgement_message(static_cast<std::uint32_t>(session.received_)), chunk_stream::control,
                 out);
  return {};
}

template <class Session, class ResultT>
core::Result<std::vector<ResultT>> feed_input(Session& session, std::span<const std::uint8_t> bytes) {
  std::vector<ResultT> out;
  if (auto s = feed_input<Session, ResultT>(session, bytes, out); !s) return s.take_error();
  return out;
}

}  // namespace rtmp::detail
