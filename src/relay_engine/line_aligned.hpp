// Storage for buffers the kernel copies pipe data into, starting on a 64-byte
// boundary. A pipe's data begins on a page, and on AMD processors with fast
// short `rep movsb` (the kernel's copy instruction there) a copy whose
// destination lies 1 to 31 bytes past its source, modulo 64, is several times
// slower; a line-aligned destination never is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace relay_engine {

template <class T>
struct LineAligned {
  using value_type = T;
  static constexpr std::align_val_t alignment{64};

  LineAligned() = default;
  template <class U>
  LineAligned(const LineAligned<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, std::size_t n) noexcept { ::operator delete(p, n * sizeof(T), alignment); }

  template <class U>
  bool operator==(const LineAligned<U>&) const noexcept {
    return true;
  }
};

using LineAlignedBytes = std::vector<std::uint8_t, LineAligned<std::uint8_t>>;

}  // namespace relay_engine
