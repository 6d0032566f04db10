// The application's context: what the entry builds before anything starts and
// hands to the supervisor, the command handlers, the dispatcher and, through
// them, the ingest. Its vault is made current for the run, so the modules that
// read credentials without being handed it reach the same one.
#pragma once

#include "app/follow.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"
#include "vault/vault.hpp"

namespace app {

struct Context : core::Context {
  Context() : background(runtime.executor()) {}

  // The credential records of the run; like the shared state, it outlives the
  // runtime and every task on it.
  vault::Vault vault;
  // Following OBS's own start and stop: the setting and the remembered
  // choice; its task runs under the supervisor.
  Following following{*this};
  // The threads every task runs on. It ends before the shared state it
  // derives from: a task torn down with it still finds what it refers to.
  core::Runtime runtime;
  // Every background task of the run (the supervisor, links opened in the
  // desktop's browser); the entry shuts it down before the runtime ends.
  core::TaskSet background;
};

}  // namespace app
