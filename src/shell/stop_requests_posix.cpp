/*
 * Turns the first SIGINT or SIGTERM into one stop call through a single asynchronous wait.
 */
#include <csignal>

#include <boost/asio/signal_set.hpp>

#include "shell/stop_requests.hpp"

namespace shell {

struct StopRequests::Os {
  explicit Os(boost::asio::io_context& io) : signals(io, SIGINT, SIGTERM) {}
  boost::asio::signal_set signals;
};

StopRequests::StopRequests(boost::asio::io_context& io, std::function<void()> stop)
    : os_(std::make_unique<Os>(io)) {
  os_->signals.async_wait([stop = std::move(stop)](boost::system::error_code ec, int) {
    // Destroying the set cancels the wait with an error, which is no request.
    if (!ec) stop();
  });
}

StopRequests::~StopRequests() = default;

}  // namespace shell
