// A log-off or shutdown (WM_ENDSESSION to the hidden session window) ends the
// shell as SIGTERM does, and the message is answered only once the program
// has shut down (Windows ends the process as soon as it is answered).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "shell/stop_requests.hpp"

namespace {

TEST(WindowsStopRequests, EndOfSessionStopsTheShellAndWaitsForItsShutdown) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::atomic<int> stops{0};
  std::optional<shell::StopRequests> requests;
  requests.emplace(io, [&] {
    ++stops;
    io.stop();
  });
  // Made on a thread of its own; the first window of a session takes a while.
  HWND window = nullptr;
  for (int k = 0; k < 1000 && !window; ++k) {
    window = FindWindowW(L"RelaydeckSessionWindow", nullptr);
    if (!window) Sleep(10);
  }
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0)) << "never holds up a log-off";

  std::atomic<bool> answered{false};
  std::thread system([&] {
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    answered = true;
  });
  io.run();  // returns once the request has stopped it
  EXPECT_EQ(stops, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(answered) << "answered before the shutdown";
  requests.reset();  // the program has shut down
  system.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(FindWindowW(L"RelaydeckSessionWindow", nullptr), nullptr);
}

}  // namespace
