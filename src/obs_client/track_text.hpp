// The decimal text of OBS's TrackIndex profile parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace obs_client {

// An optional "+", then one or more ASCII digits and nothing else, at most 255.
std::optional<std::uint8_t> parse_track(std::string_view text);

}  // namespace obs_client
