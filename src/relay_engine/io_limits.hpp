// Time limits on awaited operations. Every network wait of the relay engine
// runs through `within`, which races the operation against a timer on the
// same executor: the loser is cancelled and its coroutine frame destroyed
// before `within` returns, so nothing outlives the limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"

namespace relay_engine {

namespace asio = boost::asio;

inline constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

// The operation's value, or nothing when `limit` passed first.
template <class T>
core::Task<std::optional<T>> within(std::chrono::steady_clock::duration limit, core::Task<T> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto won = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (won.index() == 0) co_return std::move(std::get<0>(won));
  co_return std::nullopt;
}

using IoResult = std::pair<boost::system::error_code, std::size_t>;

// One read as a task of its own, so it can be raced against a limit.
template <class Stream>
core::Task<IoResult> read_some(Stream& stream, asio::mutable_buffer buffer) {
  auto [ec, n] = co_await stream.async_read_some(buffer, awaitable_tuple);
  co_return IoResult{ec, n};
}

// A complete write as a task of its own.
template <class Stream>
core::Task<IoResult> write_all(Stream& stream, asio::const_buffer buffer) {
  auto [ec, n] = co_await asio::async_write(stream, buffer, awaitable_tuple);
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
