// libFuzzer target: the chunk stream decoder (after the handshake), with the
// default limits and with tight ones so the limit paths are reached too.
#include "fuzz/split_reads.hpp"
#include "relay_engine/rtmp/chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in;
  if (!fuzz::split(bytes, size, in)) return 0;
  rtmp::ChunkLimits limits;
  if (in.selector & 64)
    limits = {.max_message_size = 4096, .max_chunk_streams = 4, .max_buffered_bytes = 8192};
  rtmp::ChunkDecoder decoder(limits);
  fuzz::in_reads(in.data, in.step, [&](auto part) { return decoder.feed(part).ok(); });
  return 0;
}
