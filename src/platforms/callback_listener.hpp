// The loopback listener of one sign-in and its wait for the browser's
// redirect. Connections are read side by side, each within its own 2 s and
// 8192 bytes for its first line (callback.hpp says what the line means), so a
// crowd of stray or hostile local clients cannot queue the browser's redirect
// behind them. At most kCallbackOpenLimit are read at once: a connection
// beyond that drops the one that has been reading longest, as the browser
// bridge does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace platforms {

inline constexpr std::size_t kCallbackOpenLimit = 32;

// Listening on 127.0.0.1:port (0: any free port); "CALLBACK" when it cannot be bound.
core::Result<boost::asio::ip::tcp::acceptor> bind_callback(boost::asio::any_io_executor ex,
                                                           std::uint16_t port);

// The authorization code of the first request carrying `state`. "DENIED"
// when that request has no code, "CALLBACK" when accepting fails, "TIMEOUT"
// when `deadline` passes first. Every connection still open when the wait
// ends is closed unanswered.
core::Task<core::Result<std::string>> wait_callback(boost::asio::ip::tcp::acceptor& listener,
                                                    std::string state,
                                                    std::chrono::steady_clock::time_point deadline);

}  // namespace platforms
