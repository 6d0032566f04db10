// Hands an address to the desktop's browser (sign-ins, portals, links the
// panel opens), by a way that keeps it out of every process's arguments
// where the system has one. It never waits for the browser itself. One
// implementation file per operating system.
#pragma once

#include <chrono>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace platforms {

// How long an opener is waited for. One still busy by then is taken to be
// running the browser in the foreground: the address counts as handed over.
inline constexpr std::chrono::seconds kOpenerLimit{5};

// Whether anything on this system could take an address at all, decided at
// once without waiting on anything: the shell's thread asks it before it
// hands an address over in the background.
bool url_opener_present();

// Completes once the desktop has taken the address. "BROWSER" when nothing
// could take it: no opener could be started, or the one that answered
// reported a failure.
core::Task<core::Status> open_url(std::string url);

}  // namespace platforms
