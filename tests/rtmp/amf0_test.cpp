#include "relay_engine/rtmp/amf0.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace {

using namespace rtmp::amf0;
using rtmp_test::ByteVec;
using rtmp_test::hex;

struct Case {
  const char* name;
  Value value;
  ByteVec bytes;
};

ByteVec long_string_bytes() {
  ByteVec b = hex("0c 00 01 11 70");
  b.insert(b.end(), 70000, 'x');
  return b;
}

// One table for both directions: encode(value) == bytes and decode(bytes) == value.
std::vector<Case> cases() {
  return {
      {"number_zero", Value(0.0), hex("00 00 00 00 00 00 00 00 00")},
      {"number_fraction", Value(1.5), hex("00 3f f8 00 00 00 00 00 00")},
      {"number_negative", Value(-2.0), hex("00 c0 00 00 00 00 00 00 00")},
      {"boolean_true", Value(true), hex("01 01")},
      {"boolean_false", Value(false), hex("01 00")},
      {"string_empty", Value(""), hex("02 00 00")},
      {"string", Value("live"), hex("02 00 04 6c 69 76 65")},
      {"long_string", Value(std::string(70000, 'x')), long_string_bytes()},
      {"null", Value(Null{}), hex("05")},
      {"undefined", Value(Undefined{}), hex("06")},
      {"object_empty", Value(Object{}), hex("03 00 00 09")},
      {"object", Value(Object{{{"a", 1.0}, {"b", "c"}}}),
       hex("03 00 01 61 00 3f f0 00 00 00 00 00 00 00 01 62 02 00 01 63 00 00 09")},
      {"object_nested", Value(Object{{{"o", Object{{{"t", true}}}}}}),
       hex("03 00 01 6f 03 00 01 74 01 01 00 00 09 00 00 09")},
      {"ecma_array", Value(EcmaArray{{{"k", "v"}}}), hex("08 00 00 00 01 00 01 6b 02 00 01 76 00 00 09")},
      {"ecma_array_empty", Value(EcmaArray{}), hex("08 00 00 00 00 00 00 09")},
      {"strict_array", Value(StrictArray{{1.0, Null{}}}), hex("0a 00 00 00 02 00 3f f0 00 00 00 00 00 00 05")},
      {"strict_array_empty", Value(StrictArray{}), hex("0a 00 00 00 00")},
      {"date", Value(Date{1.5, 0}), hex("0b 3f f8 00 00 00 00 00 00 00 00")},
  };
}

TEST(Amf0, EncodesTable) {
  for (const auto& c : cases()) {
    ByteVec out;
    encode(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.name;
  }
}

TEST(Amf0, DecodesTable) {
  for (const auto& c : cases()) {
    auto values = decode_all(c.bytes);
    ASSERT_TRUE(values.ok()) << c.name << ": " << values.error();
    ASSERT_EQ(values->size(), 1u) << c.name;
    EXPECT_TRUE((*values)[0] == c.value) << c.name;
  }
}

TEST(Amf0, DecodesCommandSequence) {
  // An OBS connect command: name, transaction, object.
  const Value in[] = {"connect", 1.0,
                      Object{{{"app", "live"}, {"type", "nonprivate"}, {"supportsGoAway", true}}}};
  auto bytes = encode_all(in);
  auto values = decode_all(bytes);
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ(*(*values)[0].string(), "connect");
  EXPECT_EQ(*(*values)[1].number(), 1.0);
  const Value* app = find(*(*values)[2].properties(), "app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(*app->string(), "live");
}

TEST(Amf0, EcmaArrayCountIsOnlyAHint) {
  // Count 5 with one property: peers send wrong counts; the end marker rules.
  auto values = decode_all(hex("08 00 00 00 05 00 01 6b 02 00 01 76 00 00 09"));
  ASSERT_TRUE(values.ok());
  EXPECT_TRUE((*values)[0] == Value(EcmaArray{{{"k", "v"}}}));
}

TEST(Amf0, EveryTruncationIsAnError) {
  for (const auto& c : cases()) {
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      rtmp::amf0::Reader reader(std::span(c.bytes.data(), n));
      auto v = reader.read();
      EXPECT_FALSE(v.ok()) << c.name << " cut at " << n;
    }
  }
}

TEST(Amf0, UnknownMarkersAreErrors) {
  // MovieClip, reference, unsupported, recordset, XML, typed object, AMF3 switch,
  // and a bare object end outside an object.
  for (std::uint8_t marker : {0x04, 0x07, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x09, 0x12, 0xff}) {
    ByteVec bytes{marker, 0, 0, 0, 0, 0, 0, 0, 0};
    auto v = decode_all(bytes);
    ASSERT_FALSE(v.ok()) << int(marker);
    EXPECT_EQ(v.error(), "AMF0_MARKER");
  }
}

ByteVec nested_objects(std::size_t depth) {
  ByteVec b;
  for (std::size_t i = 0; i < depth; ++i) {
    b.push_back(0x03);
    if (i + 1 < depth) {
      b.insert(b.end(), {0x00, 0x01, 'o'});
    }
  }
  for (std::size_t i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00, 0x09});
  return b;
}

TEST(Amf0, LimitsNestingDepth) {
  EXPECT_TRUE(decode_all(nested_objects(16)).ok());
  auto deep = decode_all(nested_objects(17));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "AMF0_DEPTH");
  // Arrays count as nesting too, and a hostile depth does not recurse unbounded.
  ByteVec arrays;
  for (int i = 0; i < 100000; ++i) arrays.insert(arrays.end(), {0x0a, 0, 0, 0, 1});
  auto a = decode_all(arrays);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "AMF0_DEPTH");
}

TEST(Amf0, RefusesHugeCounts) {
  auto huge = decode_all(hex("0a ff ff ff ff 05"));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "AMF0_LIMIT");
  // A count within the limit but beyond the input fails before allocating.
  auto lying = decode_all(hex("0a 00 00 0f a0 05 05"));
  ASSERT_FALSE(lying.ok());
  EXPECT_EQ(lying.error(), "AMF0_TRUNCATED");
  // A string length beyond the input.
  EXPECT_FALSE(decode_all(hex("02 ff ff 61")).ok());
  EXPECT_FALSE(decode_all(hex("0c ff ff ff ff 61")).ok());
}

TEST(Amf0, LimitsPropertiesPerObject) {
  ByteVec b{0x03};
  for (int i = 0; i < 5000; ++i) b.insert(b.end(), {0x00, 0x01, 'p', 0x05});
  b.insert(b.end(), {0x00, 0x00, 0x09});
  auto v = decode_all(b);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "AMF0_LIMIT");
}

TEST(Amf0, EmptyNameWithoutEndMarkerIsAProperty) {
  // An empty property name followed by a value (not 0x09) is legal.
  auto v = decode_all(hex("03 00 00 05 00 00 09"));
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE((*v)[0] == Value(Object{{{"", Null{}}}}));
}

}  // namespace

namespace {

// A strict array of `arrays` strict arrays of `items` nulls each: five bytes
// per array and one per null on the wire, a value slot each in memory.
ByteVec arrays_of_nulls(std::uint32_t arrays, std::uint32_t items) {
  ByteVec b{0x0a, static_cast<std::uint8_t>(arrays >> 24), static_cast<std::uint8_t>(arrays >> 16),
            static_cast<std::uint8_t>(arrays >> 8), static_cast<std::uint8_t>(arrays)};
  for (std::uint32_t i = 0; i < arrays; ++i) {
    b.insert(b.end(), {0x0a, static_cast<std::uint8_t>(items >> 24), static_cast<std::uint8_t>(items >> 16),
                       static_cast<std::uint8_t>(items >> 8), static_cast<std::uint8_t>(items)});
    b.insert(b.end(), items, 0x05);
  }
  return b;
}

TEST(Amf0, BoundsTheDecodedTreeInMemory) {
  struct Bulky {
    const char* what;
    ByteVec bytes;
  } cases[] = {
      // 60 KiB on the wire, some 2.4 MB of value slots decoded.
      {"many tiny values", arrays_of_nulls(15, 4096)},
      {"one long string", [] {
         ByteVec b = hex("0c 00 20 00 00");
         b.insert(b.end(), 2 * 1024 * 1024, 'x');
         return b;
       }()},
      {"long property names", [] {
         ByteVec b{0x03};
         for (int i = 0; i < 40; ++i) {
           b.insert(b.end(), {0xff, 0xff});
           b.insert(b.end(), 0xffff, static_cast<std::uint8_t>('a' + i % 26));
           b.push_back(0x05);
         }
         b.insert(b.end(), {0x00, 0x00, 0x09});
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bounded = decode_all(c.bytes);
    ASSERT_FALSE(bounded.ok());
    EXPECT_EQ(bounded.error(), "AMF0_LIMIT");
    Limits roomy;
    roomy.max_tree_bytes = 64 * 1024 * 1024;
    EXPECT_TRUE(decode_all(c.bytes, roomy).ok());
  }
  // What real peers send fits with room to spare.
  EXPECT_TRUE(decode_all(arrays_of_nulls(1, 4096)).ok());
}

}  // namespace
