// libFuzzer target: the FLV tag reader (what FFmpeg children write back), fed
// in reads of any size, with a small tag limit when selector bit 6 is set.
#include "fuzz/split_reads.hpp"
#include "relay_engine/rtmp/flv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in;
  if (!fuzz::split(bytes, size, in)) return 0;
  rtmp::flv::TagReader reader(in.selector & 64 ? 4096 : 16 * 1024 * 1024);
  fuzz::in_reads(in.data, in.step, [&](auto part) { return reader.feed(part).ok(); });
  return 0;
}
