// How many destinations a status snapshot shows on air: armed, receiving, and
// a port "En directo", even one whose last report is late (a slow report is
// no reason to end a show unasked). Closing the window asks first while this
// is above zero.
#pragma once

#include <nlohmann/json.hpp>

namespace shell {

unsigned sending_outputs(const nlohmann::json& snapshot);

}  // namespace shell
