// Waits for a condition another thread or process brings about: polls `done`
// until it holds or `limit` passes, and looks once more at the end so a
// condition met during the last sleep still counts.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

}  // namespace test_support
