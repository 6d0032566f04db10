// The real backend behind the command surface and the supervisor: the calls
// that tests replace with fakes.
#pragma once

#include "app/context.hpp"
#include "app/plan.hpp"
#include "app/supervisor.hpp"
#include "core/commands.hpp"

namespace app {

// The handlers act on `context`, which must outlive them; `portal` leaves
// its opener in `openers`.
core::Handlers real_handlers(core::Context& context, core::TaskSet& openers);
// OBS is told through `context`, which must outlive the calls.
PlanCalls real_plan_calls(core::Context& context);
// The credential store goes into `context.vault` and the ingest reports into
// `context`, which must outlive the calls.
SupervisorCalls real_supervisor_calls(Context& context);

}  // namespace app
