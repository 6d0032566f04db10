/*
 * Checks the FLV writer and the incremental tag reader against bytes written out by hand. One
 * table of tags and their encodings serves both directions: the writer must produce each row's
 * bytes, and the reader, given the rows back to back behind 13 header bytes, must return the same
 * types, timestamps and payloads wherever the input is cut. Oversized tags must be refused on both
 * sides.
 */
#include "relay_engine/rtmp/flv.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace {

using namespace rtmp;
using rtmp_test::ByteVec;
using rtmp_test::hex;

TEST(Flv, FileHeaders) {
  auto av = flv::file_header(flv::flags_audio_video);
  EXPECT_EQ(ByteVec(av.begin(), av.end()), hex("46 4c 56 01 05 00000009 00000000"));
  auto a = flv::file_header(flv::flags_audio);
  EXPECT_EQ(ByteVec(a.begin(), a.end()), hex("46 4c 56 01 04 00000009 00000000"));
}

struct TagCase {
  const char* name;
  std::uint8_t type;
  std::uint32_t timestamp;
  ByteVec payload;
  ByteVec bytes;
};

// The low 24 bits of the timestamp come first and the top byte after them, so 0x12345678 is stored
// as 345678 12. The trailing size is 11 header bytes plus the payload: 11 + 4 gives 0000000f.
std::vector<TagCase> tag_cases() {
  return {
      {"audio", 8, 0, hex("af 00 11 90"), hex("08 000004 000000 00 000000 af001190 0000000f")},
      {"video_timestamp_bits_24_31", 9, 0x01000005, hex("17 01"), hex("09 000002 000005 01 000000 1701 0000000d")},
      {"video_large_timestamp", 9, 0x12345678, hex("27"), hex("09 000001 345678 12 000000 27 0000000c")},
      {"empty_script", 18, 66, {}, hex("12 000000 000042 00 000000 0000000b")},
  };
}

TEST(Flv, WritesTags) {
  for (const auto& c : tag_cases()) {
    ByteVec out;
    ASSERT_TRUE(flv::write_tag(out, c.type, c.timestamp, c.payload).ok());
    EXPECT_EQ(rtmp_test::to_hex(out), rtmp_test::to_hex(c.bytes)) << c.name;
  }
}

TEST(Flv, RefusesOversizedPayload) {
  // One byte more than the 24-bit size field can hold (0xffffff).
  ByteVec big(0x1000000);
  ByteVec out;
  EXPECT_FALSE(flv::write_tag(out, 9, 0, big).ok());
  EXPECT_TRUE(out.empty());
}

ByteVec stream_of_cases() {
  // The reader does not check the file header: garbage there is skipped.
  ByteVec s = hex("00 11 22 33 44 55 66 77 88 99 aa bb cc");
  for (const auto& c : tag_cases()) s.insert(s.end(), c.bytes.begin(), c.bytes.end());
  return s;
}

void expect_cases(const std::vector<flv::Tag>& tags, const std::string& what) {
  const auto cases = tag_cases();
  ASSERT_EQ(tags.size(), cases.size()) << what;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(tags[i].type, cases[i].type) << what;
    EXPECT_EQ(tags[i].timestamp, cases[i].timestamp) << what;
    EXPECT_EQ(*tags[i].data, cases[i].payload) << what;
  }
}

TEST(Flv, ReadsTagsAtEverySplit) {
  const ByteVec s = stream_of_cases();
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    flv::TagReader reader;
    auto a = reader.feed(std::span(s).first(cut));
    ASSERT_TRUE(a.ok());
    auto b = reader.feed(std::span(s).subspan(cut));
    ASSERT_TRUE(b.ok());
    // Tags finished by the first read go in front, which keeps stream order for the comparison by
    // index.
    for (auto& t : *b) a->push_back(std::move(t));
    expect_cases(*a, "cut " + std::to_string(cut));
  }
  flv::TagReader bytewise;
  std::vector<flv::Tag> tags;
  for (auto byte : s) {
    auto r = bytewise.feed(std::span(&byte, 1));
    ASSERT_TRUE(r.ok());
    for (auto& t : *r) tags.push_back(std::move(t));
  }
  expect_cases(tags, "byte by byte");
}

TEST(Flv, RefusesTagsAboveItsLimit) {
  flv::TagReader reader(1000);
  ByteVec s(13, 0);
  // 0x3e9 is 1001, one above the limit. No payload follows, so the refusal must come from the
  // header alone.
  auto tag = hex("09 0003e9 000000 00 000000");
  s.insert(s.end(), tag.begin(), tag.end());
  auto r = reader.feed(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FLV_TAG_SIZE");
}

}  // namespace
