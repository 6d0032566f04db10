// Time limits on socket and TLS operations. Each limited operation is raced
// against a timer in one parallel group of plain asynchronous operations (no
// extra coroutine per operation): whichever completes first cancels the other,
// and the group completes only when both have.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/runtime.hpp"

namespace relay_engine {

namespace asio = boost::asio;

inline constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

using IoResult = std::pair<boost::system::error_code, std::size_t>;
using Limit = std::chrono::steady_clock::duration;

// One read; nothing when `limit` passed first.
template <class Stream>
core::Task<std::optional<IoResult>> read_within(Stream& stream, asio::mutable_buffer buffer, Limit limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto [order, ec, n, timer_ec] =
      co_await asio::experimental::make_parallel_group(stream.async_read_some(buffer, asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1) co_return std::nullopt;
  co_return IoResult{ec, n};
}

// A complete write; nothing when `limit` passed first.
template <class Stream>
core::Task<std::optional<IoResult>> write_within(Stream& stream, asio::const_buffer buffer, Limit limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto [order, ec, n, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::async_write(stream, buffer, asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1) co_return std::nullopt;
  co_return IoResult{ec, n};
}

// Error text of a failed socket or TLS operation. Deliberately coarse: only
// "TIMEOUT", "REJECT" and "PIPE" carry meaning upstream, and a socket-level
// time-out must not be mistaken for the missing-video "TIMEOUT".
inline std::string io_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "EOF";
  if (ec == asio::error::operation_aborted) return "CANCELLED";
  return "NETWORK";
}

}  // namespace relay_engine
