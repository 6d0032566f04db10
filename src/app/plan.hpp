// The broadcast plan: the `plan` command, the one switch of the broadcast.
// It validates the requested mode bytes, verifies each newly selected
// destination, asks OBS to start or stop streaming when needed, and publishes
// the mode bytes on PLAN, which the destination workers follow by themselves.
//
// Start and update hold CHANGE (only tried: "STALE" when taken) from their
// first wait to the end; a stop changes the state at once and waits for CHANGE
// only before its own OBS request. Operations overtaken meanwhile notice it
// through SESSION's generation and answer "STALE".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/command_types.hpp"
#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace app {

// The plan's two calls to the outside, injectable for tests.
struct PlanCalls {
  // Loads destination `index` and runs the TLS check on its server (key unused).
  std::function<core::Task<core::Status>(unsigned index)> check;
  // The OBS stream request "StartStream" or "StopStream".
  std::function<core::Task<core::Status>(std::string request)> obs;
  // Told of every start or update that committed, with the generation it
  // made (optional; called after SESSION is unlocked).
  std::function<void(std::uint64_t generation, const core::PlanArgs& args)> committed;
};

// The plan of `context`, which must outlive the task.
core::Task<core::Answer> plan_command(core::Context& context, core::PlanArgs args, PlanCalls calls);

}  // namespace app
