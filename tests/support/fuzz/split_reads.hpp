// Shared by the libFuzzer targets: the first input byte says how the rest is
// cut into reads, so every parser also meets every split of its input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

struct Input {
  std::uint8_t selector = 0;           // the first byte, for targets that pick a mode
  std::size_t step = 1;                // read size, 1 to 64 bytes
  std::span<const std::uint8_t> data;  // everything after the first byte
};

inline bool split(const std::uint8_t* bytes, std::size_t size, Input& in) {
  if (size < 1) return false;
  in.selector = bytes[0];
  in.step = 1 + (bytes[0] & 63);
  in.data = {bytes + 1, size - 1};
  return true;
}

// Calls feed(part) for each read until it returns false.
template <class Feed>
void in_reads(std::span<const std::uint8_t> data, std::size_t step, Feed feed) {
  for (std::size_t pos = 0; pos < data.size(); pos += step)
    if (!feed(data.subspan(pos, std::min(step, data.size() - pos)))) return;
}

}  // namespace fuzz
