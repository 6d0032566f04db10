// A broken SESSION (an internal fault while it was held) makes every later
// plan answer "STATE", a stop included. Its own process: the flag is sticky.
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/plan.hpp"
#include "core/session.hpp"
#include "spawn_future.hpp"

namespace {

using test_support::spawn_future;

core::Task<core::Status> ok_check(unsigned) { co_return core::Status{}; }
core::Task<core::Status> ok_obs(std::string) { co_return core::Status{}; }

TEST(PlanBroken, EveryActionAnswersState) {
  core::Runtime rt(1);
  core::set("rtmp", true);
  SESSION.lock().mark_broken();
  for (const char* action : {"stop", "start", "update"}) {
    SCOPED_TRACE(action);
    auto f = spawn_future(rt.executor(),
                          core::plan_command(core::PlanArgs{{1}, action, false}, core::PlanCalls{ok_check, ok_obs}));
    auto answer = f.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "STATE");
  }
  EXPECT_EQ(PLAN.get(), core::Modes{});
}

}  // namespace
