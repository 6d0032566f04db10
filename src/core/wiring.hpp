// The real backend behind the command surface and the supervisor: the calls
// that tests replace with fakes.
#pragma once

#include "core/commands.hpp"
#include "core/plan.hpp"
#include "core/supervisor.hpp"

namespace core {

Handlers real_handlers();
PlanCalls real_plan_calls();
SupervisorCalls real_supervisor_calls();

}  // namespace core
