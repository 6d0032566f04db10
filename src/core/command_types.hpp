// The arguments of the panel's commands and their answer: what a module needs
// to implement a command, without the dispatcher that routes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace core {

using Json = nlohmann::json;

// The mode byte of each destination 0 to 7 (0 is off).
using Modes = std::array<std::uint8_t, 8>;

struct ConfigureArgs {
  std::uint32_t i = 0;
  std::string url;
  std::string key;
  // The "Seguir a OBS" setting (with `i` 8); when given, `url` and `key` are
  // neither needed nor read.
  std::optional<bool> follow;
};
struct PlanArgs {
  Modes modes{};
  std::string action;
  bool single = false;
};
struct OauthArgs {
  std::uint32_t i = 0;
  std::string client;
  std::string secret;
};
// Ends the running sign-ins of one platform (an addition to the nine commands).
struct OauthCancelArgs {
  std::uint32_t i = 0;
};
struct ObsTrackArgs {
  std::uint8_t track = 0;
};
struct YtSelectArgs {
  std::string video;
};
struct PortalArgs {
  std::uint32_t i = 0;
};
struct LocalKeyArgs {
  bool renew = false;  // draw and store a new key first
};

using Answer = Result<Json>;  // a JSON result, or a backend code

}  // namespace core
