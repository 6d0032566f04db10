// libFuzzer target over every parser of the library. The first input byte
// picks the parser and how the rest is split into reads; the parsers must
// never crash, hang or read out of bounds, whatever the peer sends.
// Built only with clang (see tests/rtmp/CMakeLists.txt); run e.g.
//   build-clang/tests/rtmp/rtmp_fuzz -max_total_time=60 tests/fixtures/rtmp/fuzz-corpus
#include <cstddef>
#include <cstdint>
#include <span>

#include "relay_engine/rtmp/amf0.hpp"
#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/rtmp/flv.hpp"
#include "relay_engine/rtmp/handshake.hpp"
#include "relay_engine/rtmp/server_session.hpp"

namespace {

// Stops early once `feed` returns false. `step` must not be zero, or `pos` would never advance.
// The last read is shortened to fit: 10 bytes at step 4 arrive as 4, 4 and 2.
template <class Feed>
void in_reads(std::span<const std::uint8_t> data, std::size_t step, Feed feed) {
  for (std::size_t pos = 0; pos < data.size(); pos += step)
    if (!feed(data.subspan(pos, std::min(step, data.size() - pos)))) return;
}

// Grants every request the session reports, so that input can move on from connect to publish and
// media instead of stalling at the first question.
void fuzz_server(std::span<const std::uint8_t> data, std::size_t step) {
  rtmp::ServerSession session;
  in_reads(data, step, [&](auto part) {
    auto results = session.handle_input(part);
    if (!results) return false;
    for (const auto& r : *results) {
      std::uint32_t id = 0;
      if (auto* c = std::get_if<rtmp::ConnectionRequested>(&r)) id = c->request_id;
      if (auto* c = std::get_if<rtmp::ReleaseStreamRequested>(&r)) id = c->request_id;
      if (auto* c = std::get_if<rtmp::PublishRequested>(&r)) id = c->request_id;
      // Zero means that this result was not a request, so there is nothing to accept.
      if (id) (void)session.accept(id);
    }
    return true;
  });
}

// Plays the publisher: connect is requested before any input, then each acceptance found in the
// input triggers the next step, up to one video message.
void fuzz_client(std::span<const std::uint8_t> data, std::size_t step) {
  auto created = rtmp::ClientSession::create({"rtmp://fuzz/app"});
  auto& session = created.session;
  (void)session.request_connection("app");
  in_reads(data, step, [&](auto part) {
    auto results = session.handle_input(part);
    if (!results) return false;
    for (const auto& r : *results) {
      if (std::holds_alternative<rtmp::ConnectionAccepted>(r)) (void)session.request_publishing("key");
      if (std::holds_alternative<rtmp::PublishAccepted>(r))
        (void)session.publish_video(0, rtmp::make_bytes({0x17, 0x01, 0, 0, 0}));
    }
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = bytes[0];
  std::span<const std::uint8_t> data(bytes + 1, size - 1);
  // The low three bits pick the parser and the upper five the read size: 0xff gives 1 + 31 = 32.
  const std::size_t step = 1 + (selector >> 3);  // reads of 1 to 32 bytes
  switch (selector & 7) {
    case 0:
    case 1:
      fuzz_server(data, step);
      break;
    case 2:
      fuzz_client(data, step);
      break;
    case 3: {
      (void)rtmp::amf0::decode_all(data);
      break;
    }
    case 4: {
      rtmp::flv::TagReader reader(1 << 20);
      in_reads(data, step, [&](auto part) { return reader.feed(part).ok(); });
      break;
    }
    case 5: {
      // Bit 3 also belongs to the read size, so role and step are linked: selector 5 is a server
      // with 1-byte reads, 13 a client with 2-byte reads. Clients get even steps, servers odd
      // ones.
      rtmp::Handshake hs(selector & 8 ? rtmp::Role::client : rtmp::Role::server);
      (void)hs.start();
      in_reads(data, step, [&](auto part) { return hs.feed(part).status == rtmp::HandshakeStatus::in_progress; });
      break;
    }
    // Selectors ending in 6 or 7 land here, with the decoder's default limits.
    default: {
      rtmp::ChunkDecoder decoder;
      in_reads(data, step, [&](auto part) { return decoder.feed(part).ok(); });
      break;
    }
  }
  return 0;
}
