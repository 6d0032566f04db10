// How many destinations a status snapshot shows sending: armed, receiving,
// and a port "En directo" whose last report is fresh (the panel's 3.5 s rule
// turns an older one into "Sin datos"). Closing the window asks first while
// this is above zero.
#pragma once

#include <nlohmann/json.hpp>

namespace shell {

unsigned sending_outputs(const nlohmann::json& snapshot);

}  // namespace shell
