/*
 * Builds the payloads of protocol control and user control messages and reads such payloads back.
 * The builders write their fields big-endian into a fresh vector, which is moved into a Message
 * with timestamp 0 and stream id 0. The readers check the length first and return an empty
 * optional when the bytes they must have are missing.
 */
#include "relay_engine/rtmp/message.hpp"

namespace rtmp {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Message control(std::uint8_t type, std::vector<std::uint8_t>&& body) {
  return Message{0, type, 0, make_bytes(std::move(body))};
}

Message u32_control(std::uint8_t type, std::uint32_t value) {
  std::vector<std::uint8_t> body;
  put_u32(body, value);
  return control(type, std::move(body));
}

}  // namespace

Message set_chunk_size_message(std::uint32_t size) {
  // The protocol requires the top bit of this field to be zero, so 0x80001000 goes out as
  // 0x00001000.
  return u32_control(message_type::set_chunk_size, size & 0x7FFFFFFF);
}
Message abort_message(std::uint32_t chunk_stream_id) {
  return u32_control(message_type::abort, chunk_stream_id);
}
Message acknowledgement_message(std::uint32_t sequence_number) {
  return u32_control(message_type::acknowledgement, sequence_number);
}
Message window_ack_size_message(std::uint32_t size) {
  return u32_control(message_type::window_ack_size, size);
}
Message set_peer_bandwidth_message(std::uint32_t size, std::uint8_t limit_type) {
  std::vector<std::uint8_t> body;
  put_u32(body, size);
  body.push_back(limit_type);
  return control(message_type::set_peer_bandwidth, std::move(body));
}
Message user_control_message(std::uint16_t event, std::uint32_t value) {
  std::vector<std::uint8_t> body{static_cast<std::uint8_t>(event >> 8), static_cast<std::uint8_t>(event)};
  put_u32(body, value);
  return control(message_type::user_control, std::move(body));
}
Message set_buffer_length_message(std::uint32_t stream_id, std::uint32_t ms) {
  // The event number fits in one byte, so the high byte is a plain 0. The payload comes to 10
  // bytes: 2 for the event and 4 for each value.
  std::vector<std::uint8_t> body{0, static_cast<std::uint8_t>(user_control_event::set_buffer_length)};
  put_u32(body, stream_id);
  put_u32(body, ms);
  return control(message_type::user_control, std::move(body));
}

std::optional<std::uint32_t> read_u32_be(std::span<const std::uint8_t> p) {
  if (p.size() < 4) return std::nullopt;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::optional<UserControl> parse_user_control(std::span<const std::uint8_t> p) {
  if (p.size() < 2) return std::nullopt;
  UserControl uc;
  uc.event = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  // A payload of 2 to 5 bytes still parses: the event is kept and value stays 0.
  if (auto v = read_u32_be(p.subspan(2))) uc.value = *v;
  return uc;
}

}  // namespace rtmp
