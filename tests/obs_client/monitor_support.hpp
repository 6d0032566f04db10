// The monitor running on a runtime of its own for the length of a test.
#pragma once

#include <memory>

#include "core/runtime.hpp"
#include "core/task_set.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_test_support.hpp"

namespace obs_test {

class RunningMonitor {
 public:
  RunningMonitor() { done_ = tasks_.spawn(obs_client::monitor()); }
  ~RunningMonitor() {
    tasks_.cancel();
    eventually([this] { return done_->fired(); }, std::chrono::seconds(5));
  }

 private:
  core::Runtime runtime_{2};
  core::TaskSet tasks_{runtime_.executor()};
  std::shared_ptr<core::Signal> done_;
};

inline bool obs_is(bool value) { return key("obs") == core::Json(value); }

}  // namespace obs_test
