// The monitor while OBS is absent, refuses the password, or no password is
// stored: `obs` false at once and a new attempt every 2 seconds.
#include <gtest/gtest.h>

#include "fake_obs.hpp"
#include "monitor_support.hpp"

namespace {

using fake_obs::FakeObs;
using obs_client::Json;
using namespace obs_test;
using namespace std::chrono_literals;

TEST(MonitorRetry, AbsentOrRefusingObsIsRetriedEveryTwoSeconds) {
  core::StatusDocument state;  // this test\'s own
  fresh_vault();
  store_password("not what OBS expects");
  state.set("obs", true);
  state.set("cpu", 12.5);

  RunningMonitor monitor(state);
  // Nothing listens yet: one refused attempt is enough.
  ASSERT_TRUE(eventually([&] { return obs_is(state, false); }, 1s));
  EXPECT_EQ(key(state, "cpu"), 12.5);
  EXPECT_EQ(key(state, "obsProblem"), "OBS_PORT");  // why, for the panel

  FakeObs obs({.password = kPassword});
  ASSERT_TRUE(eventually([&] { return obs.connections_accepted() >= 3; }, 7s));
  const auto times = obs.connection_times();
  for (std::size_t i = 1; i < times.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
    EXPECT_GE(gap.count(), 1950) << "attempt " << i;
    EXPECT_LE(gap.count(), 2600) << "attempt " << i;
  }
  EXPECT_TRUE(obs_is(state, false));
  EXPECT_EQ(key(state, "obsProblem"), "OBS_PASSWORD");

  // The right password: the next attempt connects, and nothing is wrong.
  obs.set_auth(true, "not what OBS expects");
  ASSERT_TRUE(eventually([&] { return obs_is(state, true); }, 3s));
  EXPECT_TRUE(key(state, "obsProblem").is_null());
}

TEST(MonitorRetry, WithoutAStoredPasswordNothingConnectsUntilOneIsSaved) {
  core::StatusDocument state;  // this test\'s own
  fresh_vault();
  FakeObs obs({.password = kPassword});
  state.set("obs", true);

  RunningMonitor monitor(state);
  ASSERT_TRUE(eventually([&] { return obs_is(state, false); }, 1s));
  EXPECT_EQ(key(state, "obsProblem"), "EMPTY");
  // A command's attempt says more about OBS than an empty vault: its reason
  // outlives the monitor's next attempt, then the monitor's own comes back.
  state.set("obsProblem", "OBS_PORT");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(obs.connections_accepted(), 0);
  EXPECT_EQ(key(state, "obsProblem"), "OBS_PORT");
  ASSERT_TRUE(eventually([&] { return key(state, "obsProblem") == "EMPTY"; }, 3s));

  store_password();
  ASSERT_TRUE(eventually([&] { return obs_is(state, true); }, 3s));
  EXPECT_EQ(obs.connections_accepted(), 1);
}

}  // namespace
