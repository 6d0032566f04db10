// The monitor while OBS answers: the keys it writes, the byte rate, and the
// one connection it keeps (and the vault read only when it opens one).
#include <gtest/gtest.h>

#include "fake_obs.hpp"
#include "monitor_support.hpp"

namespace {

using fake_obs::FakeObs;
using obs_client::Json;
using namespace obs_test;
using namespace std::chrono_literals;
using Op = vault::MemoryStore::Op;

TEST(Monitor, PollsOnOneConnectionAndComputesTheRate) {
  core::StatusDocument state;  // this test\'s own
  auto store = fresh_vault();
  store_password();
  FakeObs obs({.password = kPassword});
  obs.simulate_stream(true, 0);
  erase_keys(state, {"obs", "cpu", "fps", "reconnecting", "total", "live", "lost"});
  state.set("rate", 4242);

  RunningMonitor monitor(state);
  ASSERT_TRUE(eventually([&] { return obs_is(state, true); }, 2s));
  const int reads_after_connect = store->calls(Op::read);
  // The first poll on a connection copies the figures but leaves `rate` alone.
  EXPECT_EQ(key(state, "rate"), 4242);
  EXPECT_TRUE(key(state, "cpu").is_number_float());
  EXPECT_EQ(key(state, "fps"), 30.000000300000007);
  EXPECT_EQ(key(state, "reconnecting"), false);
  EXPECT_EQ(key(state, "live"), true);
  EXPECT_EQ(key(state, "lost"), 0);
  EXPECT_TRUE(key(state, "total").is_number_unsigned());

  // 125 000 bytes between two polls about a second apart: about 1000 kbit/s.
  obs.simulate_stream(true, 125000);
  ASSERT_TRUE(eventually([&] { return key(state, "rate") != Json(4242); }, 2500ms));
  const auto rate = key(state, "rate").get<std::uint64_t>();
  EXPECT_GE(rate, 800u);
  EXPECT_LE(rate, 1000u);

  // OBS restarted its output: the counter went back, the rate is 0.
  obs.simulate_stream(true, 100);
  ASSERT_TRUE(eventually([&] { return key(state, "rate") == Json(0); }, 2500ms));

  // A GetStats without cpuUsage writes null; other figures keep coming.
  obs.patch_response("GetStats", {{"cpuUsage", nullptr}});
  ASSERT_TRUE(eventually([&] { return key(state, "cpu").is_null(); }, 2500ms));
  EXPECT_EQ(key(state, "obs"), true);

  EXPECT_EQ(obs.connections_accepted(), 1);
  EXPECT_EQ(obs.connections_open(), 1);
  EXPECT_EQ(store->calls(Op::read), reads_after_connect);
  obs.clear_rules();

  // OBS goes away: `obs` false, the other keys keep the last poll's values.
  const Json fps = key(state, "fps");
  obs.drop_all();
  ASSERT_TRUE(eventually([&] { return obs_is(state, false); }, 2s));
  EXPECT_EQ(key(state, "fps"), fps);
  state.set("rate", 777);

  // It reconnects after the pause; its first poll leaves `rate` alone again.
  ASSERT_TRUE(eventually([&] { return obs_is(state, true); }, 3s));
  EXPECT_EQ(key(state, "rate"), 777);
  EXPECT_EQ(obs.connections_accepted(), 2);
  EXPECT_GT(store->calls(Op::read), reads_after_connect);
  ASSERT_TRUE(eventually([&] { return key(state, "rate") != Json(777); }, 2500ms));
  EXPECT_EQ(key(state, "rate"), 0);  // the simulated counter stands still
  EXPECT_EQ(obs.connections_open(), 1);
}

}  // namespace
