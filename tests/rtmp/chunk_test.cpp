/*
 * Runs the RTMP chunk encoder and decoder against hand-written bytes and against each other.
 * Messages go through the encoder into a byte vector, which the decoder takes whole or in pieces,
 * and the messages that come out are compared field by field with those put in. Other cases build
 * raw chunks by hand, for input the encoder is not asked to write: omitted timestamps,
 * interleaving, aborts and oversized announcements. Both classes keep header state per chunk
 * stream, so a test's result depends on the order of writes and on whether it starts with fresh
 * objects.
 */
#include "relay_engine/rtmp/chunk.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace {

using rtmp::ChunkDecoder;
using rtmp::ChunkEncoder;
using rtmp::Message;
using rtmp_test::ByteVec;
using rtmp_test::hex;

Message msg(std::uint32_t ts, std::uint8_t type, std::uint32_t stream, ByteVec payload) {
  return Message{ts, type, stream, rtmp::make_bytes(std::move(payload))};
}

// Message carries no chunk stream id, so the id the encoder needs is kept beside it. The
// comparison below ignores it.
struct Sent {
  Message message;
  std::uint32_t csid;
};

// The size assertion leaves this function before the loop could index past the shorter list.
// Payloads are compared by content, through the shared pointers.
void expect_same(const std::vector<Message>& got, const std::vector<Sent>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].timestamp, want[i].message.timestamp) << what << " #" << i;
    EXPECT_EQ(got[i].type_id, want[i].message.type_id) << what << " #" << i;
    EXPECT_EQ(got[i].stream_id, want[i].message.stream_id) << what << " #" << i;
    EXPECT_EQ(*got[i].payload, *want[i].message.payload) << what << " #" << i;
  }
}

// Exact bytes of single messages on a fresh encoder (chunk size 128).
TEST(Chunk, EncodesKnownBytes) {
  struct Known {
    const char* name;
    Message message;
    std::uint32_t csid;
    ByteVec bytes;
  };
  // Ids from 64 take a longer first field holding the id minus 64: 319 gives 255, one byte ff,
  // while 320 gives 256, two bytes with the low one first, 00 01. A timestamp of 0xffffff or more
  // puts ffffff in the three-byte field and the real value in four bytes after the header.
  const Known table[] = {
      {"set_chunk_size", rtmp::set_chunk_size_message(4096), 2,
       hex("02 000000 000004 01 00000000 00001000")},
      {"two_byte_csid", msg(5, 8, 1, {0xaf}), 64, hex("00 00 000005 000001 08 01000000 af")},
      {"two_byte_csid_top", msg(5, 8, 1, {0xaf}), 319, hex("00 ff 000005 000001 08 01000000 af")},
      {"three_byte_csid", msg(5, 8, 1, {0xaf}), 320, hex("01 00 01 000005 000001 08 01000000 af")},
      {"three_byte_csid_top", msg(5, 8, 1, {0xaf}), 65599, hex("01 ff ff 000005 000001 08 01000000 af")},
      {"extended_timestamp", msg(0x01000005, 9, 1, {0x17}), 6,
       hex("06 ffffff 000001 09 01000000 01000005 17")},
      {"timestamp_just_below_extended", msg(0xfffffe, 9, 1, {0x17}), 6, hex("06 fffffe 000001 09 01000000 17")},
  };
  for (const auto& k : table) {
    // A new encoder for each row, because one that had already written to the same chunk stream
    // could choose a shorter header than the full one listed.
    ChunkEncoder enc;
    ByteVec out;
    enc.write(k.message, k.csid, out);
    EXPECT_EQ(rtmp_test::to_hex(out), rtmp_test::to_hex(k.bytes)) << k.name;
    ChunkDecoder dec;
    auto got = dec.feed(k.bytes);
    ASSERT_TRUE(got.ok()) << k.name << ": " << got.error();
    expect_same(*got, {{k.message, k.csid}}, k.name);
  }
}

TEST(Chunk, ContinuationRepeatsExtendedTimestamp) {
  ChunkEncoder enc;
  ByteVec out;
  // 130 bytes are 0x82: 128 fill the first chunk and two are left for a continuation, whose first
  // byte c6 is header type 3 on chunk stream 6.
  enc.write(msg(0x01000000, 9, 1, ByteVec(130, 0xaa)), 6, out);
  ByteVec want = hex("06 ffffff 000082 09 01000000 01000000");
  want.insert(want.end(), 128, 0xaa);
  auto cont = hex("c6 01000000 aa aa");
  want.insert(want.end(), cont.begin(), cont.end());
  EXPECT_EQ(out, want);
}

TEST(Chunk, HeaderTypesFollowThePreviousMessage) {
  ChunkEncoder enc;
  ByteVec out;
  // The top two bits of the first byte are the header type and the rest the chunk stream, so on
  // stream 4 type 0 reads 04, type 1 reads 44 and type 2 reads 84. Types 1 and 2 carry the
  // difference from the previous timestamp, here 23 or 0x17, which cannot express going back from
  // 46 to 10.
  enc.write(msg(0, 8, 1, {1, 2}), 4, out);
  enc.write(msg(23, 8, 1, {3, 4}), 4, out);     // same length and type: type 2
  enc.write(msg(46, 8, 1, {5, 6, 7}), 4, out);  // new length: type 1
  enc.write(msg(10, 8, 1, {8}), 4, out);        // timestamp went back: type 0
  EXPECT_EQ(rtmp_test::to_hex(out), rtmp_test::to_hex(hex("04 000000 000002 08 01000000 0102"
                                                          "84 000017 0304"
                                                          "44 000017 000003 08 050607"
                                                          "04 00000a 000001 08 01000000 08")));
}

// Seven timestamps times nine lengths give 63 messages. The counter also picks the chunk stream,
// and since 7 and 9 share no factor, each length meets each chunk stream exactly once. The lengths
// sit on and around the chunk sizes 128 and 4096.
std::vector<Sent> roundtrip_table() {
  std::vector<Sent> t;
  const std::uint32_t timestamps[] = {0, 1000, 0xfffffe, 0xffffff, 0x1000000, 0x1000005, 0xffffffff};
  const std::size_t lengths[] = {0, 1, 127, 128, 129, 300, 4096, 4097, 9000};
  const std::uint32_t csids[] = {2, 3, 63, 64, 319, 320, 65599};
  std::size_t i = 0;
  for (auto ts : timestamps)
    for (auto len : lengths) {
      const std::uint8_t type = (i % 3 == 0) ? 8 : (i % 3 == 1 ? 9 : 20);
      // Adding 0 or 1 moves some timestamps over an edge: 0xfffffe becomes 0xffffff, the first
      // extended one, and 0xffffffff wraps to 0.
      t.push_back({msg(ts + static_cast<std::uint32_t>(i % 2), type, static_cast<std::uint32_t>(i % 2),
                       rtmp_test::pattern(len, static_cast<std::uint8_t>(i))),
                   csids[i % std::size(csids)]});
      ++i;
    }
  return t;
}

TEST(Chunk, RoundTripsInAnySplit) {
  for (std::uint32_t chunk_size : {128u, 4096u, 1u}) {
    const auto table = roundtrip_table();
    ChunkEncoder enc;
    ByteVec wire;
    // The size change travels in-band, then applies to everything after it.
    enc.write(rtmp::set_chunk_size_message(chunk_size), 2, wire);
    // Must come after the write above. With size 1 set first, the four-byte announcement would
    // itself be split into one-byte chunks while the decoder still expects up to 128 bytes.
    enc.set_chunk_size(chunk_size);
    // The decoder applies a size change and also returns it as a message, so it heads the expected
    // list.
    std::vector<Sent> want{{rtmp::set_chunk_size_message(chunk_size), 2}};
    for (const auto& s : table) {
      enc.write(s.message, s.csid, wire);
      want.push_back(s);
    }
    const std::string what = "chunk size " + std::to_string(chunk_size);
    {
      ChunkDecoder dec;
      auto got = dec.feed(wire);
      ASSERT_TRUE(got.ok()) << got.error();
      expect_same(*got, want, what + " whole");
      EXPECT_EQ(dec.chunk_size(), chunk_size);
    }
    // Steps of 1 and 7 cut inside headers and payloads, so the decoder has to keep partial state
    // between calls. The last piece is shortened to what remains.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4099}}) {
      ChunkDecoder dec;
      std::vector<Message> got;
      for (std::size_t pos = 0; pos < wire.size(); pos += step) {
        auto part = dec.feed(std::span(wire).subspan(pos, std::min(step, wire.size() - pos)));
        ASSERT_TRUE(part.ok()) << part.error();
        for (auto& m : *part) got.push_back(std::move(m));
      }
      expect_same(got, want, what + " step " + std::to_string(step));
    }
  }
}

TEST(Chunk, EveryTwoPieceSplitGivesTheSameMessages) {
  ChunkEncoder enc;
  ByteVec wire;
  std::vector<Sent> want;
  // Each 300-byte body spans three chunks of 128, 128 and 44 bytes, so the cuts also fall in
  // continuation headers. The first timestamp is extended, and stream 330 needs the three-byte
  // form of the id.
  const Sent sent[] = {{msg(0x1000000, 9, 1, rtmp_test::pattern(300)), 6},
                       {msg(0x1000010, 9, 1, rtmp_test::pattern(300, 9)), 6},
                       {msg(3, 8, 1, rtmp_test::pattern(5)), 330}};
  for (const auto& s : sent) {
    enc.write(s.message, s.csid, wire);
    want.push_back(s);
  }
  // Both ends are included: cut 0 and a cut at the full length feed one empty piece, which must
  // succeed and yield no message.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    ChunkDecoder dec;
    auto a = dec.feed(std::span(wire).first(cut));
    ASSERT_TRUE(a.ok());
    auto b = dec.feed(std::span(wire).subspan(cut));
    ASSERT_TRUE(b.ok());
    for (auto& m : *b) a->push_back(std::move(m));
    expect_same(*a, want, "cut " + std::to_string(cut));
  }
}

// Builds raw chunks by hand for the decoder-only cases.
ByteVec chunk_bytes(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Chunk, AcceptsContinuationWithoutRepeatedExtendedTimestamp) {
  ByteVec body = rtmp_test::pattern(130);
  ByteVec first(body.begin(), body.begin() + 128);
  ByteVec rest(body.begin() + 128, body.end());
  // After c6 only the two remaining body bytes follow. A decoder that insisted on a repeated
  // timestamp there would take them for part of it and never finish the message.
  const auto wire = chunk_bytes({hex("06 ffffff 000082 09 01000000 01000000"), first, hex("c6"), rest});
  ChunkDecoder dec;
  auto got = dec.feed(wire);
  ASSERT_TRUE(got.ok()) << got.error();
  expect_same(*got, {{msg(0x1000000, 9, 1, body), 6}}, "no repeat");
}

// What a shorter header leaves out comes from the previous one on the same chunk stream: type 1
// omits the message stream, type 2 also length and type, and c4 everything, including the
// difference of 10.
TEST(Chunk, DecodesDeltasOfHeaderTypes1To3) {
  // type 0 at 100, type 1 +10 (new length), type 2 +10, type 3 new message +10.
  const auto wire = chunk_bytes({hex("04 000064 000002 08 01000000 0102"), hex("44 00000a 000001 08 03"),
                                 hex("84 00000a 04"), hex("c4 05")});
  ChunkDecoder dec;
  auto got = dec.feed(wire);
  ASSERT_TRUE(got.ok()) << got.error();
  expect_same(*got,
              {{msg(100, 8, 1, {1, 2}), 4}, {msg(110, 8, 1, {3}), 4}, {msg(120, 8, 1, {4}), 4},
               {msg(130, 8, 1, {5}), 4}},
              "deltas");
}

TEST(Chunk, ReassemblesInterleavedChunkStreams) {
  ByteVec a = rtmp_test::pattern(200, 1), v = rtmp_test::pattern(200, 2);
  auto part = [](const ByteVec& b, std::size_t from, std::size_t n) {
    return ByteVec(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  // Each 200-byte body is sent as 128 and 72 bytes. The bare c4 and c6 say only which chunk stream
  // goes on, so partial bodies must be kept per stream. Messages come out in the order they are
  // completed.
  const auto wire = chunk_bytes({hex("04 000001 0000c8 08 01000000"), part(a, 0, 128), hex("06 000002 0000c8 09 01000000"),
                                 part(v, 0, 128), hex("c4"), part(a, 128, 72), hex("c6"), part(v, 128, 72)});
  ChunkDecoder dec;
  auto got = dec.feed(wire);
  ASSERT_TRUE(got.ok()) << got.error();
  expect_same(*got, {{msg(1, 8, 1, a), 4}, {msg(2, 9, 1, v), 6}}, "interleaved");
}

TEST(Chunk, SetChunkSizeAppliesFromTheNextChunk) {
  ByteVec body = rtmp_test::pattern(200);
  // 0xc8 is 200, so the whole body fits in one chunk. If the old size of 128 still applied, the
  // 129th body byte would be read as a chunk header.
  const auto wire = chunk_bytes({hex("02 000000 000004 01 00000000 000000c8"), hex("04 000000 0000c8 08 01000000"), body});
  ChunkDecoder dec;
  auto got = dec.feed(wire);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(*(*got)[1].payload, body);
}

TEST(Chunk, AbortDropsThePartialMessage) {
  // Stream 4 announces 200 bytes but delivers 128 before the abort names it. The next chunk there
  // must start a new one-byte message instead of filling the missing 72.
  const auto wire = chunk_bytes({hex("04 000000 0000c8 08 01000000"), ByteVec(128, 1), hex("02 000000 000004 02 00000000 00000004"),
                                 hex("04 000005 000001 08 01000000 07")});
  ChunkDecoder dec;
  auto got = dec.feed(wire);
  ASSERT_TRUE(got.ok()) << got.error();
  // The abort itself is returned as a message, followed by the new one. The partial body never
  // appears.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].type_id, rtmp::message_type::abort);
  EXPECT_EQ((*got)[1].timestamp, 5u);
  EXPECT_EQ(*(*got)[1].payload, ByteVec{7});
}

TEST(Chunk, LimitsWhatAPeerCanMakeItHold) {
  {
    rtmp::ChunkLimits limits;
    limits.max_chunk_streams = 4;
    ChunkDecoder dec(limits);
    ByteVec wire;
    // Ids 3 to 7 open five streams against a limit of four, so the fifth is refused.
    for (std::uint8_t csid = 3; csid < 8; ++csid) {
      auto h = hex("00 000000 0000c8 08 01000000");
      h[0] = csid;
      wire.insert(wire.end(), h.begin(), h.end());
      wire.insert(wire.end(), 128, 0);  // first chunk only: the message stays open
    }
    auto got = dec.feed(wire);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CHUNK_LIMIT_STREAMS");
    // An error is final for a decoder: later input is refused too, even a single byte that alone
    // would just be an incomplete header.
    EXPECT_FALSE(dec.feed(hex("03")).ok()) << "stays broken";
  }
  {
    rtmp::ChunkLimits limits;
    limits.max_message_size = 1000;
    ChunkDecoder dec(limits);
    // 0x3e9 is 1001, one over the limit. The header alone causes the error, before a body byte
    // arrives.
    auto got = dec.feed(hex("04 000000 0003e9 09 01000000"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CHUNK_LIMIT_MESSAGE");
  }
  {
    // Sixteen streams announcing 16 MiB each would reserve 256 MiB.
    ChunkDecoder dec;
    ByteVec wire;
    for (std::uint8_t csid = 3; csid < 19; ++csid) {
      auto h = hex("00 000000 ffffff 09 01000000");
      h[0] = csid;
      wire.insert(wire.end(), h.begin(), h.end());
      wire.insert(wire.end(), 128, 0);
    }
    auto got = dec.feed(wire);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CHUNK_LIMIT_BUFFER");
  }
  {
    ChunkDecoder dec;
    // Type 1 relies on an earlier header for its message stream, and a fresh decoder has none on
    // this chunk stream.
    auto got = dec.feed(hex("44 000000 000001 08 00"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CHUNK_NO_HEADER");
  }
  {
    ChunkDecoder dec;
    // A chunk size of zero could never carry payload forward, so the announcement is an error.
    auto got = dec.feed(hex("02 000000 000004 01 00000000 00000000"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CHUNK_SIZE");
  }
}

TEST(Chunk, PayloadBecomesSharedBufferWithoutCopy) {
  ChunkEncoder enc;
  ByteVec wire;
  enc.write(msg(0, 9, 1, rtmp_test::pattern(5000)), 6, wire);
  ChunkDecoder dec;
  auto got = dec.feed(wire);
  ASSERT_TRUE(got.ok());
  rtmp::Bytes payload = (*got)[0].payload;
  // Copying the handle shares the one buffer, which the equal data pointers show. The result in
  // got must stay alive, since its own reference is part of the count below.
  std::vector<rtmp::Bytes> destinations(8, payload);
  for (const auto& d : destinations) EXPECT_EQ(d->data(), payload->data());
  // The message's, this one, eight destinations', and the decoder's own to
  // use the buffer again once all of those are gone.
  EXPECT_EQ(payload.use_count(), 11);
}

// A body still referenced anywhere is never written into again; one nobody
// holds any more carries the next message, so a steady stream allocates
// nothing.
TEST(Chunk, BodyBufferReusedOnlyOnceEveryConsumerLetItGo) {
  ChunkEncoder enc;
  ChunkDecoder dec;
  // The decoded list dies on return, so the returned handle is the only reference left outside the
  // decoder. On failure it is empty, which the callers assert on, because a fatal assertion cannot
  // be used in a lambda that returns a value.
  auto one = [&](std::uint8_t fill) {
    ByteVec wire;
    enc.write(msg(0, 9, 1, ByteVec(5000, fill)), 6, wire);
    auto got = dec.feed(wire);
    EXPECT_TRUE(got.ok());
    return got.ok() && got->size() == 1 ? (*got)[0].payload : rtmp::Bytes{};
  };
  rtmp::Bytes held = one(0x11);
  ASSERT_TRUE(held);
  const auto* held_storage = held->data();
  rtmp::Bytes second = one(0x22);
  ASSERT_TRUE(second);
  EXPECT_NE(second->data(), held_storage);
  EXPECT_EQ(*held, ByteVec(5000, 0x11));  // untouched by the later message

  // The address is noted before the handle is dropped and serves only for comparison. The first
  // buffer is still held, so the third message can reuse only the second one's.
  const auto* second_storage = second->data();
  second.reset();
  rtmp::Bytes third = one(0x33);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->data(), second_storage);
  EXPECT_EQ(*third, ByteVec(5000, 0x33));
  EXPECT_EQ(*held, ByteVec(5000, 0x11));
}

}  // namespace

namespace {

// Commands, data and control messages have their own, adjustable bound;
// audio and video keep the message bound.
TEST(Chunk, BoundsCommandsApartFromMedia) {
  rtmp::ChunkLimits limits;
  limits.max_command_size = 1000;
  for (std::uint8_t type : {20, 18, 17, 15, 19, 4}) {
    SCOPED_TRACE(int{type});
    ChunkDecoder dec(limits);
    auto h = hex("03 000000 0003e9 14 00000000");
    // Byte 7 is the message type, after one byte of chunk stream id, three of timestamp and three
    // of length. The announced 1001 bytes are one over the command bound.
    h[7] = type;
    auto got = dec.feed(h);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CHUNK_LIMIT_MESSAGE");
  }
  for (std::uint8_t type : {8, 9, 22}) {
    SCOPED_TRACE(int{type});
    ChunkDecoder dec(limits);
    auto h = hex("04 000000 0003e9 08 01000000");
    h[7] = type;
    // Success here means the header was accepted; no body follows, so no message is completed.
    EXPECT_TRUE(dec.feed(h).ok());
  }
  // Raised later, it applies to the next message header.
  ChunkDecoder dec(limits);
  // The refusal is shown on a temporary decoder because an error would leave dec unusable for the
  // check after the bound is raised.
  ASSERT_FALSE(ChunkDecoder(limits).feed(hex("03 000000 0003e9 14 00000000")).ok());
  dec.set_max_command_size(2000);
  EXPECT_TRUE(dec.feed(hex("03 000000 0003e9 14 00000000")).ok());
}

}  // namespace
