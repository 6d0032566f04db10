// The monitor's 4-second poll limit: a slower answer is a failed poll, and
// the connection is replaced.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "fake_obs.hpp"
#include "monitor_support.hpp"

namespace {

using fake_obs::FakeObs;
using namespace obs_test;
using namespace std::chrono_literals;

TEST(MonitorSlow, APollSlowerThanFourSecondsIsAFailure) {
  core::StatusDocument state;  // this test\'s own
  fresh_vault();
  store_password();
  FakeObs obs({.password = kPassword});
  RunningMonitor monitor(state);
  ASSERT_TRUE(eventually([&] { return obs_is(state, true); }, 2s));

  // Wait for a poll to finish, then slow the next one down.
  obs.clear_requests();
  ASSERT_TRUE(eventually([&] { return obs.requests().size() >= 2; }, 2s));
  const auto slowed = std::chrono::steady_clock::now();
  obs.set_rule("GetStreamStatus", {.delay = 4500ms});
  ASSERT_TRUE(eventually([&] { return obs_is(state, false); }, 6s));
  const auto after = std::chrono::steady_clock::now() - slowed;
  // The next poll starts within a second and is cut at 4 s, before the answer.
  EXPECT_GE(after, 3900ms);
  EXPECT_LT(after, 5500ms);

  obs.clear_rules();
  ASSERT_TRUE(eventually([&] { return obs_is(state, true); }, 3s));
  EXPECT_EQ(obs.connections_accepted(), 2);
  EXPECT_TRUE(eventually([&] { return obs.connections_open() == 1; }, 2s));
}

TEST(MonitorSlow, AConnectionThatNeverIdentifiesIsCutAtFourSeconds) {
  core::StatusDocument state;  // this test\'s own
  fresh_vault();
  store_password();
  // A listener that accepts TCP and never answers the WebSocket handshake.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 4455});
  state.set("obs", true);
  const auto started = std::chrono::steady_clock::now();
  RunningMonitor monitor(state);
  ASSERT_TRUE(eventually([&] { return obs_is(state, false); }, 6s));
  const auto after = std::chrono::steady_clock::now() - started;
  EXPECT_GE(after, 3900ms);
  EXPECT_LT(after, 5000ms);
}

}  // namespace
