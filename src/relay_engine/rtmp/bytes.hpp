// Shared immutable payloads. A received message body is moved into one of
// these once; every further consumer (bus, eight destinations, FLV writer)
// copies only the reference, never the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rtmp {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Takes ownership of the vector's storage; no byte is copied.
inline Bytes make_bytes(std::vector<std::uint8_t>&& data) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
}

// An outgoing packet: bytes to write to the connection, complete and in order.
struct Packet {
  std::vector<std::uint8_t> bytes;
};

}  // namespace rtmp
