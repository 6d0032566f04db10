// The destination probe: per destination a short Spanish text saying whether
// its server would take the stream now, without sending any media.
#pragma once

#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace platforms {

// The stored server's TLS check, then the RTMP client handshake within 8 s
// ("TIMEOUT" past it, "RTMP" when it fails); no RTMP command is ever sent.
core::Task<core::Status> check_rtmps(std::string url);

// The text for destination 0..7.
core::Task<std::string> probe(unsigned index);

}  // namespace platforms
