// The RTMP handshake over any asynchronous byte stream (plain TCP for the
// ingest, TLS for the publisher and the probe), in the server or client role.
//
// Returns the bytes that arrived after the handshake (the first RTMP chunks),
// which the caller feeds into its session. No limit is applied here: the
// caller wraps the call in `within` (6 s ingest, 8 s publisher and probe).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/io_limits.hpp"
#include "relay_engine/rtmp/handshake.hpp"

namespace relay_engine {

template <class Stream>
core::Task<core::Result<std::vector<std::uint8_t>>> handshake(Stream& stream, rtmp::Role role) {
  rtmp::Handshake state(role);
  const auto first = state.start();
  if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(first), awaitable_tuple); ec) {
    co_return core::fail(io_error(ec));
  }
  std::array<std::uint8_t, 8192> buffer{};
  for (;;) {
    auto [ec, got] = co_await stream.async_read_some(asio::buffer(buffer), awaitable_tuple);
    if (ec) co_return core::fail(io_error(ec));
    if (got == 0) co_return core::fail("EOF");
    auto step = state.feed({buffer.data(), got});
    if (step.status == rtmp::HandshakeStatus::failed) co_return core::fail(step.error);
    if (!step.response.empty()) {
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(step.response), awaitable_tuple);
      if (wec) co_return core::fail(io_error(wec));
    }
    if (step.status == rtmp::HandshakeStatus::completed) co_return std::move(step.remaining);
  }
}

}  // namespace relay_engine
