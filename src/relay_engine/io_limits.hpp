// Time limits on socket and TLS operations. Each limited operation is raced
// against a timer of its own (core::within, no extra coroutine per
// operation): whichever completes first cancels the other, and the race
// completes only when both have.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/deadline.hpp"
#include "core/runtime.hpp"

namespace relay_engine {

namespace asio = boost::asio;

inline constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

using IoResult = std::pair<boost::system::error_code, std::size_t>;
using Limit = core::Limit;

// One read; "TIMEOUT" when `limit` passed first.
template <class Stream>
core::Task<core::Result<IoResult>> read_within(Stream& stream, asio::mutable_buffer buffer,
                                               Limit limit) {
  return core::within<IoResult>(stream.async_read_some(buffer, asio::deferred), limit, "TIMEOUT");
}

// A complete write; "TIMEOUT" when `limit` passed first.
template <class Stream>
core::Task<core::Result<IoResult>> write_within(Stream& stream, asio::const_buffer buffer,
                                                Limit limit) {
  return core::within<IoResult>(asio::async_write(stream, buffer, asio::deferred), limit,
                                "TIMEOUT");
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
