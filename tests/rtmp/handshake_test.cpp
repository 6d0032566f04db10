/*
 * Drives both roles of the RTMP handshake in memory, first against each other and then against
 * prepared peer bytes. Each object must be started before it is fed; every feed returns a status,
 * the bytes to send back and whatever input lies behind the handshake. The split tests repeat the
 * exchange for every cut position, since a socket may deliver the bytes in pieces of any size.
 * Other tests cover peers that do not echo, unsupported versions and calls out of order.
 */
#include "relay_engine/rtmp/handshake.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace {

using rtmp::Handshake;
using rtmp::HandshakeStatus;
using rtmp::Role;
using rtmp_test::ByteVec;

TEST(Handshake, ServerSendsZeroVersionBytesInS1) {
  Handshake server(Role::server);
  auto s0s1 = server.start();
  ASSERT_EQ(s0s1.size(), 1u + Handshake::packet_size);
  EXPECT_EQ(s0s1[0], 3);
  // Index 0 is the version byte S0 and 1 to 4 hold the time of S1, so its version field is at 5 to
  // 8.
  EXPECT_EQ(ByteVec(s0s1.begin() + 5, s0s1.begin() + 9), (ByteVec{0, 0, 0, 0}));
}

// The whole exchange, with the first chunk bytes riding behind C2.
TEST(Handshake, ClientAndServerComplete) {
  Handshake client(Role::client), server(Role::server);
  auto c0c1 = client.start();
  auto s0s1 = server.start();
  auto s_step = server.feed(c0c1);
  ASSERT_EQ(s_step.status, HandshakeStatus::in_progress);
  ASSERT_EQ(s_step.response, ByteVec(c0c1.begin() + 1, c0c1.end())) << "S2 echoes C1";
  // S0, S1 and S2 are joined so that the client has to finish within a single feed.
  ByteVec to_client = s0s1;
  to_client.insert(to_client.end(), s_step.response.begin(), s_step.response.end());
  auto c_step = client.feed(to_client);
  ASSERT_EQ(c_step.status, HandshakeStatus::completed);
  EXPECT_EQ(c_step.response, ByteVec(s0s1.begin() + 1, s0s1.end())) << "C2 echoes S1";
  EXPECT_TRUE(c_step.remaining.empty());
  ByteVec to_server = c_step.response;
  to_server.insert(to_server.end(), {0x02, 0x00, 0x00});
  auto done = server.feed(to_server);
  ASSERT_EQ(done.status, HandshakeStatus::completed);
  EXPECT_EQ(done.remaining, (ByteVec{0x02, 0x00, 0x00}));
  EXPECT_EQ(server.feed(ByteVec{1}).status, HandshakeStatus::failed) << "over once completed";
}

// Feeds `input` split at `cut` and returns the concatenated steps.
struct Outcome {
  HandshakeStatus status;
  ByteVec response, remaining;
};
// A handshake takes no input after completion, so a second part that comes later is added to
// `remaining` here instead of being fed. The total is then the same whether the trailing bytes
// arrived with the last handshake bytes or after them.
Outcome feed_split(Handshake& h, const ByteVec& input, std::size_t cut) {
  Outcome o{HandshakeStatus::in_progress, {}, {}};
  for (auto part : {std::span(input).first(cut), std::span(input).subspan(cut)}) {
    if (o.status == HandshakeStatus::completed) {
      // Later reads are chunk data: the caller hands them to the session.
      o.remaining.insert(o.remaining.end(), part.begin(), part.end());
      continue;
    }
    auto step = h.feed(part);
    o.status = step.status;
    o.response.insert(o.response.end(), step.response.begin(), step.response.end());
    // Assigned, not appended: this is reached only while the handshake is not yet completed, so no
    // earlier leftovers can be lost.
    o.remaining = step.remaining;
  }
  return o;
}

TEST(Handshake, ServerAtEverySplit) {
  Handshake client(Role::client);
  ByteVec input = client.start();
  // This C2 is a plain pattern and not an echo of S1, so completion also shows that the server
  // does not compare the two.
  ByteVec c2 = rtmp_test::pattern(Handshake::packet_size);
  input.insert(input.end(), c2.begin(), c2.end());
  input.insert(input.end(), {9, 8, 7});
  // Both ends are included, so at 0 and at the full size one of the two reads is empty. Each cut
  // needs a new server because a completed one refuses more input.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    Handshake server(Role::server);
    server.start();
    auto o = feed_split(server, input, cut);
    ASSERT_EQ(o.status, HandshakeStatus::completed) << cut;
    ASSERT_EQ(o.response, ByteVec(input.begin() + 1, input.begin() + 1 + Handshake::packet_size)) << cut;
    ASSERT_EQ(o.remaining, (ByteVec{9, 8, 7})) << cut;
  }
}

// Real servers (YouTube, digest servers) answer with S2 != C1 and non-zero
// fields; the client takes them.
TEST(Handshake, ClientAtEverySplitWithForeignS2) {
  ByteVec input{3};
  ByteVec s1 = rtmp_test::pattern(Handshake::packet_size, 3);
  // These four bytes are the version field of S1, made non-zero here.
  s1[4] = 0x0d, s1[5] = 0x0e, s1[6] = 0x0a, s1[7] = 0x0d;
  ByteVec s2 = rtmp_test::pattern(Handshake::packet_size, 77);
  input.insert(input.end(), s1.begin(), s1.end());
  input.insert(input.end(), s2.begin(), s2.end());
  input.insert(input.end(), {0x02});
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    Handshake client(Role::client);
    client.start();
    auto o = feed_split(client, input, cut);
    ASSERT_EQ(o.status, HandshakeStatus::completed) << cut;
    // C2 has to repeat S1 byte for byte; the unrelated S2 must not leak into it.
    ASSERT_EQ(o.response, s1) << cut;
    ASSERT_EQ(o.remaining, ByteVec{0x02}) << cut;
  }
}

TEST(Handshake, ServerAcceptsDigestClientWithPlainEcho) {
  // FFmpeg's C1: time 0, version 09 00 7c 02, digest somewhere inside.
  ByteVec c0c1{3};
  ByteVec c1 = rtmp_test::pattern(Handshake::packet_size, 5);
  c1[0] = c1[1] = c1[2] = c1[3] = 0;
  c1[4] = 0x09, c1[5] = 0x00, c1[6] = 0x7c, c1[7] = 0x02;
  c0c1.insert(c0c1.end(), c1.begin(), c1.end());
  Handshake server(Role::server);
  auto s0s1 = server.start();
  auto step = server.feed(c0c1);
  ASSERT_EQ(step.status, HandshakeStatus::in_progress);
  EXPECT_EQ(step.response, c1);
  // FFmpeg's C2 does not echo S1 either; nothing is checked.
  auto done = server.feed(rtmp_test::pattern(Handshake::packet_size, 11));
  EXPECT_EQ(done.status, HandshakeStatus::completed);
}

TEST(Handshake, RefusesOtherVersions) {
  for (std::uint8_t version : {0, 6, 8, 0x47}) {  // 0x47: an HTTP request's 'G'
    Handshake server(Role::server);
    server.start();
    // Two bytes follow the version, far fewer than a whole C1, so the refusal must not wait for
    // the full packet.
    auto step = server.feed(ByteVec{version, 0, 0});
    EXPECT_EQ(step.status, HandshakeStatus::failed) << int(version);
    EXPECT_EQ(step.error, "HANDSHAKE_VERSION");
  }
  Handshake client(Role::client);
  client.start();
  EXPECT_EQ(client.feed(ByteVec{6}).status, HandshakeStatus::failed);
}

TEST(Handshake, FeedBeforeStartFails) {
  Handshake h(Role::client);
  // The version byte 3 is a valid one, so it is the missing start() that makes this fail.
  EXPECT_EQ(h.feed(ByteVec{3}).status, HandshakeStatus::failed);
}

}  // namespace
