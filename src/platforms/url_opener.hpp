// Hands an address to the desktop's browser (sign-ins, portals, links the
// panel opens). Completes once the system opener has taken the address; it
// never waits for the browser itself. "BROWSER" when the opener cannot be
// started or reports failure. One implementation file per operating system.
#pragma once

#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace platforms {

core::Task<core::Status> open_url(std::string url);

}  // namespace platforms
