#include "relay_engine/level_meter.hpp"

namespace relay_engine {

core::Task<core::Status> decode_audio(MeterQueue::Receiver, std::shared_ptr<LevelCell>) {
  co_return core::fail("UNIMPLEMENTED");
}

std::uint32_t peak_of(std::span<const std::uint8_t>) { return 0; }
float level_db(std::uint32_t) { return -96.0f; }

}  // namespace relay_engine
