// Base64, UTF-8, header and file-name codecs: one table per codec, both directions.
#include <gtest/gtest.h>

#include "vault/base64.hpp"
#include "vault/file_store.hpp"
#include "vault/header.hpp"
#include "vault/utf8.hpp"

namespace vault_test {
namespace {

// Table-driven checks of the vault's text codecs. Each table test feeds literal inputs through a
// codec and compares the result with a literal. Where a codec has an inverse, the output is also
// taken back to the input, so an error made the same way in both directions still shows against
// the literal. The tests share no state and can run in any order.
TEST(Base64, Table) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault::base64_encode(c.bytes), c.text);
    auto back = vault::base64_decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, StrictDecoding) {
  // Only one spelling per byte string is accepted. "Zg==" is "f", but "Zh==" is refused because
  // the last digit h (33, binary 100001) leaves nonzero bits that no output byte would hold.
  for (const char* bad : {"Zg", "Zg=", "Zm8", "Zg==Zg==", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-v",
                          "Zm_v", "====", "Z===", "=Zm9", "Zm=v", "\xc3\xb1\xc3\xb1"})
    EXPECT_FALSE(vault::base64_decode(bad)) << bad;
}

TEST(Utf8, Table) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"ñ", true},
      {"€", true},
      {"🎥", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {std::string("a\0b", 3), true},
      {"\x80", false},
      {"\xc3", false},
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf0\x80\x80\xaf", false},  // overlong
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xe2\x82", false},
      {"ok\xe2\x82z", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vault::valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Header, Table) {
  struct Case {
    const char* text;
    bool parses;
    const char* generation;
    uint64_t count;
  };
  const Case cases[] = {
      {"123:4", true, "123", 4},
      {"18446744073709551615:100", true, "18446744073709551615", 100},
      {"1:0", true, "1", 0},
      {"a:b:3", false, "", 0},  // the count is after the first ":"
      {"7:1:2", false, "", 0},
      {":5", true, "", 5},
      {"9:99999999999999999999999", true, "9", UINT64_MAX},
      {"9", false, "", 0},
      {"9:", false, "", 0},
      {"9:1a", false, "", 0},
      {"9: 1", false, "", 0},
  };
  for (const auto& c : cases) {
    auto h = vault::parse_header(c.text);
    ASSERT_EQ(h.has_value(), c.parses) << c.text;
    if (!h) continue;
    EXPECT_EQ(h->generation, c.generation) << c.text;
    EXPECT_EQ(h->count, c.count) << c.text;
    // An oversized count saturates at UINT64_MAX, so its original digits are gone and formatting
    // could not give back the same text.
    if (h->count != UINT64_MAX) {
      EXPECT_EQ(vault::format_header(*h), c.text);
    }
  }
  EXPECT_EQ(vault::chunk_name("youtube", "42", 7), "youtube-42-7");
}

TEST(FileNames, Table) {
  struct Case {
    std::string entry, file;
  };
  // Bytes outside the plain set become "_" plus two lowercase hex digits: "O" is 0x4f, so "Obs"
  // gives "_4fbs". "_" is itself escaped to "_5f", which leaves a bare "_" free to stand for the
  // empty name.
  const Case cases[] = {
      {"obs", "obs"},
      {"master", "master"},
      {"youtube-123-0", "youtube-123-0"},
      {"google-desktop", "google-desktop"},
      {"", "_"},
      {"_", "_5f"},
      {"Obs", "_4fbs"},
      {"../etc/passwd", "_2e_2e_2fetc_2fpasswd"},
      {".tmp-1", "_2etmp-1"},
      {"a b", "a_20b"},
      {std::string("x\0y", 3), "x_00y"},
      {"ñ", "_c3_b1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault::FileStore::file_name(c.entry), c.file);
    auto back = vault::FileStore::entry_name(c.file);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(back) << c.file;
    EXPECT_EQ(*back, c.entry);
  }
  // Only canonical spellings name entries.
  for (const char* odd : {"_6f", "x_", "x_4", "_zz", "_4F", "A", "a.b", "__"})
    EXPECT_FALSE(vault::FileStore::entry_name(odd)) << odd;
}

}  // namespace
}  // namespace vault_test
