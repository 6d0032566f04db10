// Shared immutable payloads. A received message body is moved into one of
// these once; every further consumer (bus, eight destinations, FLV writer)
// copies only the reference, never the bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rtmp {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Takes ownership of the vector's storage; no byte is copied.
inline Bytes make_bytes(std::vector<std::uint8_t>&& data) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
}

// Payload buffers used again once nobody references them: a steady stream of
// messages then allocates nothing. One owner (a reader) takes from it; the
// Bytes it hands out may be released on any thread. Only for payloads that
// are let go soon: a buffer keeps the capacity of the largest one it carried.
class BytesPool {
 public:
  explicit BytesPool(std::size_t max_buffers) : max_(max_buffers) {}

  // An empty buffer nobody references, or a new one.
  std::shared_ptr<std::vector<std::uint8_t>> spare() {
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      auto& slot = buffers_[(next_ + i) % buffers_.size()];
      if (slot.use_count() == 1) {  // only here: no consumer can take it back
        next_ = (next_ + i + 1) % buffers_.size();
        std::atomic_thread_fence(std::memory_order_acquire);  // after the last consumer's release
        return slot;
      }
    }
    auto fresh = std::make_shared<std::vector<std::uint8_t>>();
    if (buffers_.size() < max_) buffers_.push_back(fresh);
    return fresh;
  }

 private:
  std::size_t max_;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
  std::size_t next_ = 0;
};

// An outgoing packet: bytes to write to the connection, complete and in order.
struct Packet {
  std::vector<std::uint8_t> bytes;
};

}  // namespace rtmp
