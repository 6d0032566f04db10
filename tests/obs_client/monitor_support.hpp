// The monitor running on a runtime of its own for the length of a test.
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
  RunningMonitor() { done_ = tasks_.spawn(obs_client::monitor()); }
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

inline bool obs_is(bool value) { return key("obs") == core::Json(value); }

}  // namespace obs_test
