// The small shared pieces: non-negative JSON integers, the constant-time
// compare and the file-descriptor owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/file_descriptor.hpp"
#include "core/json_number.hpp"
#include "core/same_secret.hpp"

namespace {

using nlohmann::json;

// The storage type decides, not just the value: 2.0 is whole but stored as a float, so it gives
// nullopt, while signed storage passes as long as the value is not below zero.
TEST(NonNegativeInteger, Table) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    json value;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {json(0u), 0},
      {json(7u), 7},
      {json(std::int64_t{7}), 7},  // signed storage of a whole number
      {json::parse("42"), 42},
      {json::parse("18446744073709551615"), max},
      {json(max), max},
      {json(std::int64_t{-1}), std::nullopt},
      {json::parse("-0"), 0},
      {json(1.5), std::nullopt},
      {json(2.0), std::nullopt},  // a fraction's type even when whole
      {json("3"), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::array({1}), std::nullopt},
  };
  // The dumped JSON names the failing row, since the loop has no other label.
  for (const auto& c : cases)
    EXPECT_EQ(core::non_negative_integer(c.value), c.expected) << c.value.dump();
}

// "abc" against "abcd" covers a shared prefix with unequal lengths, and two empty strings count as
// equal.
TEST(SameSecret, Table) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"abc", "abc", true}, {"abd", "abc", false}, {"abc", "abcd", false},
      {"", "a", false},     {"", "", true},        {"Abc", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::same_secret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// F_GETFD reads the descriptor's flags and changes nothing. EBADF alone means closed, so another
// error still counts as open.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(FileDescriptor, ClosesOnceUnlessReleased) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  { core::FileDescriptor owner(fds[0]); }
  EXPECT_FALSE(is_open(fds[0]));

  // Declared outside the block so the number outlives the owner that released it.
  int kept = -1;
  {
    core::FileDescriptor owner(fds[1]);
    kept = owner.release();
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_TRUE(is_open(kept));

  core::FileDescriptor first(kept);
  core::FileDescriptor second(std::move(first));
  EXPECT_EQ(first.get(), -1);
  EXPECT_EQ(second.get(), kept);
  // This pipe is made while kept is still open, so neither end can reuse kept's number and make it
  // look open further down.
  int other[2];
  ASSERT_EQ(::pipe(other), 0);
  ::close(other[1]);
  second = core::FileDescriptor(other[0]);  // the one it held is closed now
  EXPECT_FALSE(is_open(kept));
  EXPECT_EQ(second.get(), other[0]);
  second.reset();
  EXPECT_FALSE(is_open(other[0]));
}

}  // namespace
