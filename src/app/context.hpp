// The application's context: what the entry builds before anything starts and
// hands to the supervisor, the command handlers and the dispatcher. It is made
// current for the run, so the modules that are not handed it reach the same.
#pragma once

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"

namespace app {

struct Context : core::Context {
  Context() : background(runtime.executor()) {}

  // The threads every task runs on. It ends before the shared state it
  // derives from: a task torn down with it still finds what it refers to.
  core::Runtime runtime;
  // Every background task of the run (the supervisor, links opened in the
  // desktop's browser); the entry shuts it down before the runtime ends.
  core::TaskSet background;
};

}  // namespace app
