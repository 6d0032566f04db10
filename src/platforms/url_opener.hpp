// Hands an address to the desktop's browser (sign-ins, portals, links the
// panel opens). Completes once the system opener has taken the address; it
// never waits for the browser itself. "BROWSER" when the opener cannot be
// started, reports failure or has not finished within kOpenerLimit (it is
// then killed). One implementation file per operating system.
#pragma once

#include <chrono>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace platforms {

inline constexpr std::chrono::seconds kOpenerLimit{5};

core::Task<core::Status> open_url(std::string url);

}  // namespace platforms
