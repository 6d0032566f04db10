// What ends the browser bridge's shell when the user or the system asks, as
// SIGTERM does on Linux: SIGINT and SIGTERM on POSIX; on Windows Ctrl+C,
// Ctrl+Break, closing the console window, log-off and shutdown (the console's
// control events, and WM_QUERYENDSESSION / WM_ENDSESSION to a hidden window,
// since a process with windows gets no log-off events on its console). One
// implementation file per operating system.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

namespace shell {

class StopRequests {
 public:
  // `stop` runs on `io`'s thread, once, at the first request.
  StopRequests(boost::asio::io_context& io, std::function<void()> stop);
  // Tells a waiting request that the program has finished its shutdown
  // (Windows ends the process once a close or log-off handler returns).
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct Os;
  std::unique_ptr<Os> os_;
};

}  // namespace shell
