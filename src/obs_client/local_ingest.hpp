// Where OBS must stream to: the relay's own RTMP ingest on the loopback.
#pragma once

namespace obs_client {

inline constexpr const char* kLocalServiceType = "rtmp_custom";
inline constexpr const char* kLocalServer = "rtmp://127.0.0.1:1935/live";

// Status keys that forbid changing OBS's output arrangement.
bool status_flag(const char* key);

}  // namespace obs_client
