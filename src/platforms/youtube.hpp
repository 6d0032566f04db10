// YouTube live events (broadcasts) and their bound streams, through the
// YouTube Data API v3 with the token GOOGLE holds. Nothing is cached.
//
// Event object: id (the bound stream's ID), title, time, state ("active" or
// "upcoming"), privacy, video (the broadcast's own ID).
#pragma once

#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"

namespace platforms {

// Active events first, then upcoming ones, each in the platform's order;
// broadcasts without a bound stream are left out. First page of each only.
core::Task<core::Result<core::Json>> yt_events(std::string token);

// The RTMPS ingest address and stream name of live stream `id`.
core::Task<core::Result<std::pair<std::string, std::string>>> yt_stream(std::string token,
                                                                        std::string id);

}  // namespace platforms
