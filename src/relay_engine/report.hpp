// The single writer of a destination's port entry in the status document
// (`ports` -> "<index>"). A report continues an "En directo" entry (keeping the
// level fields the publisher tick wrote into it); any other report starts a
// fresh entry. Sets `state`, `rate`, `lost` and `at` = clock_ms.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/status.hpp"

namespace relay_engine {

void report(core::StatusDocument& document, unsigned index, std::string_view state,
            std::uint64_t rate, std::uint64_t lost);

// "Reconectando" between two attempts: a fresh entry that also tells when the
// next attempt starts (`retryAt` = clock_ms + `wait_ms`), for the panel.
void report_reconnecting(core::StatusDocument& document, unsigned index, std::uint64_t wait_ms);

}  // namespace relay_engine
