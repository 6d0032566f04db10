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
// Bytes it hands out may be released on any thread. For payloads that are let
// go soon: a few buffers are kept, each with the capacity of the largest
// payload it carried, and each payload gets the smallest one that fits, so a
// key frame's buffer stays for key frames.
class BytesPool {
 public:
  explicit BytesPool(std::size_t max_buffers) : max_(max_buffers) {}

  // A buffer of `size` bytes (contents unspecified) nobody else references.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size) {
    auto buffer = pick(size);
    buffer->resize(size);
    return buffer;
  }

  // An empty buffer with room for `capacity` bytes, filled by appending: the
  // memory is touched only as bytes arrive.
  std::shared_ptr<std::vector<std::uint8_t>> take_empty(std::size_t capacity) {
    auto buffer = pick(capacity);
    buffer->clear();
    buffer->reserve(capacity);
    return buffer;
  }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> pick(std::size_t size) {
    std::shared_ptr<std::vector<std::uint8_t>>* best = nullptr;
    for (auto& slot : buffers_) {
      if (slot.use_count() != 1) continue;  // still referenced by a consumer
      const bool fits = slot->capacity() >= size;
      if (!best || (fits && ((*best)->capacity() < size || slot->capacity() < (*best)->capacity())) ||
          (!fits && (*best)->capacity() < size && slot->capacity() > (*best)->capacity())) {
        best = &slot;
      }
    }
    if (best) {
      std::atomic_thread_fence(std::memory_order_acquire);  // after the last consumer's release
      return *best;
    }
    auto buffer = std::make_shared<std::vector<std::uint8_t>>();
    if (buffers_.size() < max_) buffers_.push_back(buffer);
    return buffer;
  }

  std::size_t max_;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
};

// An outgoing packet: bytes to write to the connection, complete and in order.
struct Packet {
  std::vector<std::uint8_t> bytes;
};

}  // namespace rtmp
