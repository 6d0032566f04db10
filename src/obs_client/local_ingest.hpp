// Where OBS must stream to: the relay's own RTMP ingest on the loopback.
#pragma once

#include "core/status.hpp"

namespace obs_client {

inline constexpr const char* kLocalServiceType = "rtmp_custom";
inline constexpr const char* kLocalServer = "rtmp://127.0.0.1:1935/live";

// Status keys of `document` that forbid changing OBS's output arrangement.
bool status_flag(core::StatusDocument& document, const char* key);

}  // namespace obs_client
