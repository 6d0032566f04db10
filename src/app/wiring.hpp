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
core::Handlers real_handlers(Context& context, core::TaskSet& openers);
// OBS is told through `context`, which must outlive the calls; committed
// starts and updates become the remembered choice of following OBS.
PlanCalls real_plan_calls(Context& context);
// The credential store goes into `context.vault` and the ingest reports into
// `context`, which must outlive the calls.
SupervisorCalls real_supervisor_calls(Context& context);

}  // namespace app
