// One publishing attempt of a destination: `publish` loads the stored server
// and key, opens the verified TLS connection and runs `forward`, the RTMP
// publishing loop over it.
//
// `forward` performs the client handshake (8 s), connects with the URL's path
// as application name and `tcUrl` = the stored URL, publishes the key live,
// sends its own metadata, and once the server accepts the publish it
// subscribes to the frame bus and starts the FFmpeg transform; the transform's
// output is sent to the server and its audio handed to the level meter. It
// reports "En directo" about once a second and writes the level fields every
// 100 ms. Error texts: "TIMEOUT" (17 s without coded video), "REJECT" (connect
// refused), "PUBLISH" (publish refused, e.g. a wrong key), "PIPE" (the
// transform ended), others from the network or the protocol library. The
// stream key appears in no error text.
//
// Everything the attempt started (transform, meter, their FFmpeg processes,
// the TLS connection) has ended when `forward` returns or is cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "platforms/destination.hpp"
#include "relay_engine/diagnosis.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/header_cache.hpp"

namespace relay_engine {

// Both report into `document` (the port entry, its level fields and
// "issue<i>"), which must outlive them. `blocking`: the executor the stored
// destination is loaded on (the vault may block); empty means the caller's own.
// `evidence`, when given, receives what the attempt saw for its diagnosis
// (it must outlive the call). A slow upload while live is diagnosed here, in
// the destination's `diagnosis` entry; a failure is left to the caller.
core::Task<core::Status> publish(core::StatusDocument& document, unsigned index, std::uint8_t mode,
                                 FrameBus::Sender bus, std::shared_ptr<HeaderCache> cache,
                                 boost::asio::any_io_executor blocking = {},
                                 AttemptEvidence* evidence = nullptr);

core::Task<core::Status> forward(core::StatusDocument& document,
                                 std::unique_ptr<platforms::TlsStream> stream, unsigned index,
                                 std::uint8_t mode, std::string url, std::string key,
                                 FrameBus::Sender bus, std::shared_ptr<HeaderCache> cache,
                                 AttemptEvidence* evidence = nullptr);

// The RTMP application name of a URL path: every leading and trailing "/"
// removed ("/live2" -> "live2", "/app/x/" -> "app/x").
std::string application_name(std::string_view path);

// Kilobits per second of `bytes` over `seconds`, truncated to an integer.
std::uint64_t kilobits_per_second(std::uint64_t bytes, double seconds);

}  // namespace relay_engine
