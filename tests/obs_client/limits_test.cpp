// The whole-operation limits of stream start/stop (7 s, "OBS") and of the
// obs_track command (6 s, "TIMEOUT"). The two run side by side against one
// fake, so the binary takes about seven seconds.
#include <gtest/gtest.h>

#include <future>

#include "fake_obs.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_test_support.hpp"

namespace {

using fake_obs::FakeObs;
using namespace obs_test;
using namespace std::chrono_literals;

template <class T>
std::string code_of(const core::Result<T>& r) { return r ? "ok" : r.error(); }

TEST(Limits, SlowObsIsCutAtTheOperationsLimit) {
  core::StatusDocument state;  // this test's own
  fresh_vault();
  store_password();
  store_local_key();
  FakeObs obs({.password = kPassword});
  // Every operation first reads a stream or profile status; OBS now answers those in 9 s.
  obs.set_rule("GetStreamStatus", {.delay = 9s});
  obs.set_rule("GetProfileParameter", {.delay = 9s});

  using Clock = std::chrono::steady_clock;
  struct Timed {
    std::string code;
    Clock::duration took;
  };
  const auto started = Clock::now();
  // Each on its own thread and io_context, at the same time.
  auto command = std::async(std::launch::async, [&] {
    const core::Status result = test_support::run(obs_client::command(state, "StopStream"));
    return Timed{code_of(result), Clock::now() - started};
  });
  auto track = std::async(std::launch::async, [&] {
    const core::Answer result = test_support::run(obs_client::obs_track_command(state, {2}));
    return Timed{code_of(result), Clock::now() - started};
  });

  const Timed t = track.get();
  EXPECT_EQ(t.code, "TIMEOUT");
  EXPECT_GE(t.took, 5900ms);
  EXPECT_LT(t.took, 6800ms);

  const Timed c = command.get();
  EXPECT_EQ(c.code, "OBS");
  EXPECT_GE(c.took, 6900ms);
  EXPECT_LT(c.took, 7800ms);

  // Each dropped its connection when its limit passed: the fake, busy with
  // its slow answers, finds both connections closed once it tries to answer.
  EXPECT_TRUE(eventually([&] { return obs.connections_open() == 0; }, 3s));
  EXPECT_EQ(obs.profile_parameter("AdvOut", "TrackIndex"), "1");
}

}  // namespace
