#include "relay_engine/transform.hpp"

namespace relay_engine {

core::Task<core::Status> process(std::uint8_t, FrameBus::Receiver, HeaderSlots, OutputQueue::Sender) {
  co_return core::fail("UNIMPLEMENTED");
}

std::optional<std::uint32_t> parse_drop_frames(std::string_view) { return std::nullopt; }

}  // namespace relay_engine
