// The RTMP handshake over any asynchronous byte stream (plain TCP for the
// ingest, TLS for the publisher and the probe), in the server or client role.
//
// Returns the bytes that arrived after the handshake (the first RTMP chunks),
// which the caller feeds into its session. The caller gives the limit for the
// whole handshake (6 s ingest, 8 s publisher and probe); when it passes the
// result is "HANDSHAKE" (deliberately not "TIMEOUT", which means missing video
// to the destination workers).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/io_limits.hpp"
#include "relay_engine/rtmp/handshake.hpp"

namespace relay_engine {

// GCC 12 inlines this coroutine's frame allocation and deallocation apart
// and then reports a mismatched operator delete: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
template <class Stream>
core::Task<core::Result<std::vector<std::uint8_t>>> handshake(Stream& stream, rtmp::Role role, Limit limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto left = [&] { return std::max<Limit>(deadline - Clock::now(), Limit::zero()); };

  rtmp::Handshake state(role);
  const auto first = state.start();
  auto wrote = co_await write_within(stream, asio::buffer(first), left());
  if (!wrote) co_return core::fail("HANDSHAKE");
  if (wrote->first) co_return core::fail(io_error(wrote->first));
  std::array<std::uint8_t, 8192> buffer{};
  for (;;) {
    auto read = co_await read_within(stream, asio::buffer(buffer), left());
    if (!read) co_return core::fail("HANDSHAKE");
    if (read->first) co_return core::fail(io_error(read->first));
    if (read->second == 0) co_return core::fail("EOF");
    auto step = state.feed({buffer.data(), read->second});
    if (step.status == rtmp::HandshakeStatus::failed) co_return core::fail(step.error);
    if (!step.response.empty()) {
      auto answered = co_await write_within(stream, asio::buffer(step.response), left());
      if (!answered) co_return core::fail("HANDSHAKE");
      if (answered->first) co_return core::fail(io_error(answered->first));
    }
    if (step.status == rtmp::HandshakeStatus::completed) co_return std::move(step.remaining);
  }
}
#pragma GCC diagnostic pop

}  // namespace relay_engine
