// libFuzzer target: the RTMP handshake, as server (selector bit 6 clear) or
// client, fed the peer's bytes in reads of any size.
#include "fuzz/split_reads.hpp"
#include "relay_engine/rtmp/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in;
  if (!fuzz::split(bytes, size, in)) return 0;
  rtmp::Handshake hs(in.selector & 64 ? rtmp::Role::client : rtmp::Role::server);
  (void)hs.start();
  fuzz::in_reads(in.data, in.step, [&](auto part) {
    return hs.feed(part).status == rtmp::HandshakeStatus::in_progress;
  });
  return 0;
}
