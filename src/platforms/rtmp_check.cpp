// check_rtmps: the RTMP client handshake (C0+C1, S0+S1+S2, C2) over the
// verified TLS stream, then the connection is dropped. The handshake is the
// relay engine's own driver (its header-only part, which depends on nothing
// above the sans-IO rtmp::Handshake and core).
#include <chrono>

#include "platforms/destination.hpp"
#include "platforms/probe.hpp"
#include "relay_engine/handshake_io.hpp"

namespace platforms {

namespace {

constexpr auto kHandshakeLimit = std::chrono::seconds(8);

}  // namespace

core::Task<core::Status> check_rtmps(std::string url) {
  auto connection = co_await tls(url);
  if (!connection) co_return connection.take_error();
  auto shaken = co_await relay_engine::handshake(**connection, rtmp::Role::client, kHandshakeLimit);
  if (shaken) co_return core::Status{};
  // The driver's "HANDSHAKE" is its limit passing; every other failure
  // (refused, cut, malformed) is the destination not speaking RTMP.
  if (shaken.error() == "HANDSHAKE") co_return core::fail("TIMEOUT");
  co_return core::fail("RTMP");
}

}  // namespace platforms
