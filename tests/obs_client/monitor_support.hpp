// The monitor running on a runtime of its own for the length of a test,
// reporting into the test's status document (which must outlive it).
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "core/task_set.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_test_support.hpp"

namespace obs_test {

class RunningMonitor {
 public:
  explicit RunningMonitor(core::StatusDocument& state) {
    done_ = tasks_.spawn(obs_client::monitor(state));
  }
  ~RunningMonitor() {
    // The monitor never ends by itself; cancelling it must end it promptly.
    tasks_.cancel();
    EXPECT_TRUE(eventually([this] { return done_->fired(); }, std::chrono::seconds(1)));
  }

 private:
  core::Runtime runtime_{2};
  core::TaskSet tasks_{runtime_.executor()};
  std::shared_ptr<core::Signal> done_;
};

inline bool obs_is(core::StatusDocument& state, bool value) {
  return key(state, "obs") == core::Json(value);
}

}  // namespace obs_test
