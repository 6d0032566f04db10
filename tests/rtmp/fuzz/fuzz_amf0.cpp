// libFuzzer target: the AMF0 decoder over a whole message body; whatever it
// decodes must encode again and decode to the same number of values.
#include <cstdlib>

#include "fuzz/split_reads.hpp"
#include "relay_engine/rtmp/amf0.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto values = rtmp::amf0::decode_all({bytes, size});
  if (!values) return 0;
  const auto again = rtmp::amf0::decode_all(rtmp::amf0::encode_all(*values));
  if (!again || again->size() != values->size()) std::abort();
  return 0;
}
