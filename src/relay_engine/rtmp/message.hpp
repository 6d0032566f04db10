// RTMP messages as the chunk layer delivers them, and the protocol control
// and user control messages both sessions speak.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "relay_engine/rtmp/bytes.hpp"

namespace rtmp {

namespace message_type {
inline constexpr std::uint8_t set_chunk_size = 1;
inline constexpr std::uint8_t abort = 2;
inline constexpr std::uint8_t acknowledgement = 3;
inline constexpr std::uint8_t user_control = 4;
inline constexpr std::uint8_t window_ack_size = 5;
inline constexpr std::uint8_t set_peer_bandwidth = 6;
inline constexpr std::uint8_t audio = 8;
inline constexpr std::uint8_t video = 9;
inline constexpr std::uint8_t data_amf3 = 15;
inline constexpr std::uint8_t command_amf3 = 17;
inline constexpr std::uint8_t data_amf0 = 18;
inline constexpr std::uint8_t command_amf0 = 20;
}  // namespace message_type

namespace user_control_event {
inline constexpr std::uint16_t stream_begin = 0;
inline constexpr std::uint16_t stream_eof = 1;
inline constexpr std::uint16_t set_buffer_length = 3;
inline constexpr std::uint16_t ping_request = 6;
inline constexpr std::uint16_t ping_response = 7;
}  // namespace user_control_event

struct Message {
  std::uint32_t timestamp = 0;
  std::uint8_t type_id = 0;
  std::uint32_t stream_id = 0;
  Bytes payload;  // never null for a decoded message
};

// Payload builders for control messages (message stream 0, chunk stream 2).
Message set_chunk_size_message(std::uint32_t size);
Message abort_message(std::uint32_t chunk_stream_id);
Message acknowledgement_message(std::uint32_t sequence_number);
Message window_ack_size_message(std::uint32_t size);
Message set_peer_bandwidth_message(std::uint32_t size, std::uint8_t limit_type);
Message user_control_message(std::uint16_t event, std::uint32_t value);
Message set_buffer_length_message(std::uint32_t stream_id, std::uint32_t ms);

// Reads a 4-byte big-endian value at the start of a control payload.
std::optional<std::uint32_t> read_u32_be(std::span<const std::uint8_t> payload);

struct UserControl {
  std::uint16_t event = 0;
  std::uint32_t value = 0;  // stream id or ping timestamp
};
std::optional<UserControl> parse_user_control(std::span<const std::uint8_t> payload);

}  // namespace rtmp
