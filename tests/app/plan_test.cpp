// The broadcast plan against fake destination checks and a fake OBS: every
// rule in the order the plan applies it, and the races it must survive. Each
// test has a fresh context of its own.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "app/plan.hpp"
#include "core/context.hpp"
#include "core/signal.hpp"
#include "spawn_future.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Modes;
using test_support::spawn_future;

// Fake outside world: per-index check codes, optional gates that hold a check
// or an OBS request until opened, and a record of every call.
struct World {
  // Guards the records and the code tables, as checks may run on two threads at once. The gates
  // are used outside it.
  std::mutex mutex;
  // In order of arrival, which is not fixed between checks running together, so tests compare the
  // set from checked_now().
  std::vector<unsigned> checked;
  // Order matters here: tests compare the whole list to show that StopStream came after
  // StartStream.
  std::vector<std::string> requests;
  // Maps a destination's index to the code its check fails with; an index not listed passes.
  std::map<unsigned, std::string> check_code;
  std::map<std::string, std::string> obs_code;
  std::set<unsigned> hold_check;   // these wait for `open_checks`
  std::set<unsigned> never_check;  // these wait until cancelled
  bool hold_obs_start = false;     // StartStream waits for `open_obs`
  // Raised when a check listed in `never_check` is unwound, so a test can tell abandoned checks
  // from ones still hanging.
  std::atomic<int> cancelled{0};
  // Fired by a held check once it has begun. Waiting for it puts the test's next action inside the
  // verification, with no guess at timing.
  std::shared_ptr<core::Signal> checks_reached = std::make_shared<core::Signal>();
  std::shared_ptr<core::Signal> open_checks = std::make_shared<core::Signal>();
  std::shared_ptr<core::Signal> obs_reached = std::make_shared<core::Signal>();
  std::shared_ptr<core::Signal> open_obs = std::make_shared<core::Signal>();

  std::vector<std::string> requests_now() {
    std::lock_guard l(mutex);
    return requests;
  }
  std::set<unsigned> checked_now() {
    std::lock_guard l(mutex);
    return {checked.begin(), checked.end()};
  }
};

// Far longer than any test waits, so in practice it ends only by cancellation.
core::Task<void> forever() {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await t.async_wait(asio::use_awaitable);
}

// Copies its instructions under the lock and lets go before any co_await; holding the mutex across
// a gate would block the other checks and the test's own reads.
core::Task<core::Status> fake_check(World& w, unsigned i) {
  std::string code;
  bool hold = false, never = false;
  {
    std::lock_guard l(w.mutex);
    w.checked.push_back(i);
    if (auto it = w.check_code.find(i); it != w.check_code.end()) code = it->second;
    hold = w.hold_check.count(i) > 0;
    never = w.never_check.count(i) > 0;
  }
  if (hold) {
    // Fired before waiting, or the test would wait for a check that is itself waiting for the
    // test.
    w.checks_reached->fire();
    co_await w.open_checks->wait();
  }
  if (never) {
    struct Count {
      std::atomic<int>& n;
      // Runs when the coroutine unwinds, which is the only trace a cancelled check leaves, since
      // no line after the wait is reached.
      ~Count() { ++n; }
    } count{w.cancelled};
    co_await forever();
  }
  // Comes after the gates, so a held check can still fail once released.
  if (!code.empty()) co_return core::fail(code);
  co_return core::Status{};
}

core::Task<core::Status> fake_obs(World& w, std::string request) {
  std::string code;
  {
    std::lock_guard l(w.mutex);
    // Recorded before the gate, so a request still in progress is already visible in
    // requests_now().
    w.requests.push_back(request);
    if (auto it = w.obs_code.find(request); it != w.obs_code.end()) code = it->second;
  }
  // Only StartStream is held; a StopStream sent meanwhile passes straight through.
  if (request == "StartStream" && w.hold_obs_start) {
    w.obs_reached->fire();
    co_await w.open_obs->wait();
  }
  if (!code.empty()) co_return core::fail(code);
  co_return core::Status{};
}

class Plan : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh context is idle; the local listener is up.
    ctx_.STATE.set("rtmp", true);
    ctx_.STATE.set("input", false);
    ctx_.STATE.set("signalLost", false);
    world_ = std::make_unique<World>();
  }

  app::PlanCalls calls() {
    // The lambdas bind to the World of this moment, so world_ may be replaced only when no
    // launched command is still running.
    World& w = *world_;
    return {[&w](unsigned i) { return fake_check(w, i); }, [&w](std::string r) { return fake_obs(w, std::move(r)); }};
  }

  // Returns at once with the future, for tests that act while the command is under way; call() is
  // the form that waits for the answer.
  std::future<core::Answer> launch(std::string action, Modes modes = {}, bool single = false) {
    return spawn_future(
        rt_.executor(),
        app::plan_command(ctx_, core::PlanArgs{modes, std::move(action), single}, calls()));
  }
  // "" on success, else the code.
  static std::string code_of(std::future<core::Answer>& f) {
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    auto a = f.get();
    if (a) {
      // A plan that succeeds carries a null value, not an empty answer.
      EXPECT_TRUE(a->is_null());
      return "";
    }
    return a.error();
  }
  std::string call(std::string action, Modes modes = {}, bool single = false) {
    if (!world_) world_ = std::make_unique<World>();
    auto f = launch(std::move(action), modes, single);
    return code_of(f);
  }
  void wait(const std::shared_ptr<core::Signal>& s) {
    ASSERT_EQ(spawn_future(rt_.executor(), s->wait()).wait_for(10s), std::future_status::ready);
  }
  bool armed() {
    // The armed flag lives both in SESSION and in the published STATE; every use of this helper
    // also checks that the two agree. The session lock is released at the end of this statement,
    // before the snapshot is taken.
    const bool session = ctx_.SESSION.lock()->armed;
    EXPECT_EQ(session, core::is_true(ctx_.STATE.snapshot(), "armed"));
    return session;
  }

  core::Context ctx_;  // before the runtime: it outlives every plan task
  core::Runtime rt_{2};
  // Declared after the runtime and so destroyed before it: a test must collect every launched
  // command's answer before it ends.
  std::unique_ptr<World> world_;
};

// Selects indices 0 and 2, with modes 1 and 4.
const Modes kTwo{1, 0, 4, 0, 0, 0, 0, 0};

// The rules that need no races, in the order the plan applies them. Each row
// starts idle or armed with kTwo (as `armed_with` says).
TEST_F(Plan, RulesInTheirOrder) {
  // The rows pin the precedence. A mode above 10 gives INPUT even for an unknown action or a start
  // while armed, then the action must fit the state, and only then is an empty start refused. So
  // {11, ...} with "Stop" is INPUT, while kTwo with "Stop" is STALE.
  struct Row {
    const char* what;
    bool armed_before;
    const char* action;
    Modes modes;
    bool single;
    // An empty string means success; any other value is the exact code expected.
    const char* code;
  } rows[] = {
      {"byte 11 on start", false, "start", {11, 0, 0, 0, 0, 0, 0, 0}, false, "INPUT"},
      {"byte 255 on update", true, "update", {1, 0, 0, 0, 0, 0, 0, 255}, false, "INPUT"},
      {"byte 11 beats STALE", true, "start", {11, 0, 0, 0, 0, 0, 0, 0}, false, "INPUT"},
      {"byte 11 on Stop", false, "Stop", {11, 0, 0, 0, 0, 0, 0, 0}, false, "INPUT"},
      {"single with none", false, "start", {}, true, "INPUT"},
      {"single with two", false, "start", kTwo, true, "INPUT"},
      {"start while armed", true, "start", kTwo, false, "STALE"},
      {"update while idle", false, "update", kTwo, false, "STALE"},
      {"update with other single", true, "update", {1, 0, 0, 0, 0, 0, 0, 0}, true, "STALE"},
      {"Stop is not stop", false, "Stop", kTwo, false, "STALE"},
      {"empty action", false, "", kTwo, false, "STALE"},
      {"empty start while armed is STALE first", true, "start", {}, false, "STALE"},
      {"empty start", false, "start", {}, false, "INPUT"},
      {"update to nothing", true, "update", {}, false, ""},
      {"start single", false, "start", {0, 0, 0, 0, 0, 0, 10, 0}, true, ""},
      {"start", false, "start", kTwo, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Returns to idle whatever the previous row left behind; a stop with nothing armed also
    // succeeds.
    ASSERT_EQ(call("stop"), "");
    if (row.armed_before) {
      ASSERT_EQ(call("start", kTwo), "");
    }
    const Modes plan_before = ctx_.PLAN.get();
    // Taken after the preparing stop and start, so only the action under test can move it.
    const auto generation_before = ctx_.SESSION.lock()->generation;

    EXPECT_EQ(call(row.action, row.modes, row.single), row.code);
    if (*row.code) {  // every failure leaves everything as it was
      EXPECT_EQ(ctx_.PLAN.get(), plan_before);
      EXPECT_EQ(armed(), row.armed_before);
      EXPECT_EQ(ctx_.SESSION.lock()->generation, generation_before);
    } else {
      EXPECT_EQ(ctx_.PLAN.get(), row.modes);
      // Holds for "update to nothing" as well: an update may empty the plan and leave it armed,
      // and only a stop disarms.
      EXPECT_TRUE(armed());
      // Each accepted start or update moves the generation by exactly one.
      EXPECT_EQ(ctx_.SESSION.lock()->generation, generation_before + 1);
    }
  }
}

// A broken SESSION (an internal fault while it was held) makes every later
// plan answer "STATE", a stop included.
TEST_F(Plan, BrokenSessionAnswersStateToEveryAction) {
  ctx_.SESSION.lock().mark_broken();
  for (const char* action : {"stop", "start", "update"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(call(action, {1}), "STATE");
  }
  // The refused actions left the plan empty.
  EXPECT_EQ(ctx_.PLAN.get(), Modes{});
}

TEST_F(Plan, StartNeedsTheLocalListener) {
  ctx_.STATE.set("rtmp", false);
  EXPECT_EQ(call("start", kTwo), "INPUT");
  ctx_.STATE.set("rtmp", "yes");  // only the boolean true counts
  EXPECT_EQ(call("start", kTwo), "INPUT");
  // The listener is tested before any destination is checked, so a refused start costs no outside
  // call.
  EXPECT_TRUE(world_->checked_now().empty());
  EXPECT_FALSE(armed());
}

TEST_F(Plan, StartVerifiesEverySelectedDestinationAndStartsObs) {
  // All eight entries are nonzero, including 10, the highest mode accepted.
  const Modes modes{1, 2, 3, 4, 5, 6, 9, 10};
  EXPECT_EQ(call("start", modes), "");
  EXPECT_EQ(world_->checked_now(), (std::set<unsigned>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(world_->requests_now(), std::vector<std::string>{"StartStream"});
  EXPECT_EQ(ctx_.PLAN.get(), modes);
  // Remembers that this plan started OBS, which is what makes the stop below send StopStream.
  EXPECT_TRUE(ctx_.SESSION.lock()->obs_started);

  // Raised by hand so that the last line can show that a stop clears it.
  ctx_.STATE.set("signalLost", true);
  EXPECT_EQ(call("stop"), "");
  EXPECT_EQ(world_->requests_now(), (std::vector<std::string>{"StartStream", "StopStream"}));
  EXPECT_EQ(ctx_.PLAN.get(), Modes{});
  EXPECT_FALSE(armed());
  EXPECT_FALSE(core::is_true(ctx_.STATE.snapshot(), "signalLost"));
}

TEST_F(Plan, UpdateVerifiesOnlyChangedDestinations) {
  ASSERT_EQ(call("start", {1, 0, 3, 0, 0, 0, 0, 5}), "");
  // Drops the record of the start's own checks (0, 2 and 7) and its StartStream, leaving only what
  // the update does.
  world_ = std::make_unique<World>();
  // 0 unchanged, 2 changes audio, 7 switched off, 4 newly on
  EXPECT_EQ(call("update", {1, 0, 5, 0, 2, 0, 0, 0}), "");
  EXPECT_EQ(world_->checked_now(), (std::set<unsigned>{2, 4}));
  EXPECT_TRUE(world_->requests_now().empty());  // an update never asks OBS
  EXPECT_EQ(ctx_.PLAN.get(), (Modes{1, 0, 5, 0, 2, 0, 0, 0}));
}

TEST_F(Plan, StartWithInputAlreadyPresentLeavesObsAlone) {
  // An ingest already present means OBS needs no start, and the later stop then leaves it running
  // too.
  ctx_.STATE.set("input", true);
  EXPECT_EQ(call("start", kTwo), "");
  EXPECT_FALSE(ctx_.SESSION.lock()->obs_started);
  EXPECT_EQ(call("stop"), "");
  EXPECT_TRUE(world_->requests_now().empty());
}

TEST_F(Plan, CheckFailureIsTheAnswerAndChangesNothing) {
  world_->check_code = {{2, "TLS"}};
  EXPECT_EQ(call("start", kTwo), "TLS");
  EXPECT_FALSE(armed());
  EXPECT_EQ(ctx_.PLAN.get(), Modes{});
  // OBS is asked only after every check has passed, so a failed check leaves it untouched.
  EXPECT_TRUE(world_->requests_now().empty());
}

TEST_F(Plan, FirstCheckFailureWinsAndTheRestAreAbandoned) {
  world_->check_code = {{1, "EMPTY"}};
  // Selected indices are 0, 1, 3 and 5. Index 1 fails while 3 and 5 would never finish, so an
  // answer at all proves that the start does not wait for them.
  world_->never_check = {3, 5};
  EXPECT_EQ(call("start", {1, 1, 0, 1, 0, 1, 0, 0}), "EMPTY");
  // Both hanging checks were already unwound when the answer came, so none outlives its command.
  EXPECT_EQ(world_->cancelled, 2);
  EXPECT_FALSE(armed());
}

TEST_F(Plan, ObsRefusalIsTheAnswer) {
  world_->obs_code = {{"StartStream", "OBS_REQUEST"}};
  EXPECT_EQ(call("start", kTwo), "OBS_REQUEST");
  EXPECT_FALSE(armed());
  // A refused StartStream leaves OBS unclaimed, so a later stop would not try to stop it.
  EXPECT_FALSE(ctx_.SESSION.lock()->obs_started);
}

TEST_F(Plan, StopThatCannotStopObsIsCheckObsWithOutputsStopped) {
  ASSERT_EQ(call("start", kTwo), "");
  world_->obs_code = {{"StopStream", "OBS"}};
  // The plan turns OBS's own code into CHECK_OBS, yet disarms and empties the plan all the same.
  EXPECT_EQ(call("stop"), "CHECK_OBS");
  EXPECT_FALSE(armed());
  EXPECT_EQ(ctx_.PLAN.get(), Modes{});
  // StopStream is still set to fail, so this success shows that no second request was sent.
  EXPECT_EQ(call("stop"), "");  // OBS is no longer ours to stop
}

TEST_F(Plan, StopDuringVerificationWinsAndTheStartIsStale) {
  world_->hold_check = {0};
  auto start = launch("start", kTwo);
  wait(world_->checks_reached);
  // OBS has not been started, so this stop has no request to send and need not wait for the start
  // that holds the permit.
  EXPECT_EQ(call("stop"), "");  // at once, without the permit
  world_->open_checks->fire();
  // After its checks the start finds that a stop came in between, and gives up before asking OBS.
  EXPECT_EQ(code_of(start), "STALE");
  EXPECT_TRUE(world_->requests_now().empty());  // OBS was never asked
  EXPECT_FALSE(armed());
  EXPECT_EQ(ctx_.PLAN.get(), Modes{});
}

TEST_F(Plan, StopAfterObsWasStartedMakesTheStartTakeItBack) {
  world_->hold_obs_start = true;
  auto start = launch("start", kTwo);
  // Here the start has passed its checks and its StartStream is on the way, the point after which
  // giving up alone would leave OBS streaming.
  wait(world_->obs_reached);
  EXPECT_EQ(call("stop"), "");
  world_->open_obs->fire();
  EXPECT_EQ(code_of(start), "STALE");
  // The StopStream comes from the start itself: the stop had answered before OBS was known to be
  // started.
  EXPECT_EQ(world_->requests_now(), (std::vector<std::string>{"StartStream", "StopStream"}));
  EXPECT_FALSE(armed());
  EXPECT_FALSE(ctx_.SESSION.lock()->obs_started);
}

TEST_F(Plan, TakingObsBackCanFailWithCheckObs) {
  world_->hold_obs_start = true;
  world_->obs_code = {{"StopStream", "OBS"}};
  auto start = launch("start", kTwo);
  wait(world_->obs_reached);
  EXPECT_EQ(call("stop"), "");
  world_->open_obs->fire();
  // Takes precedence over STALE, because OBS may still be streaming and the user has to look.
  EXPECT_EQ(code_of(start), "CHECK_OBS");
  EXPECT_FALSE(armed());
}

TEST_F(Plan, TwoStartsAtOnceOneProceeds) {
  world_->hold_check = {0};
  auto first = launch("start", kTwo);
  wait(world_->checks_reached);
  // Refused while the first start is still held at its check, so a second change is turned away
  // and not queued behind it.
  EXPECT_EQ(call("start", kTwo), "STALE");
  EXPECT_EQ(call("update", kTwo), "STALE");  // not armed yet either
  world_->open_checks->fire();
  EXPECT_EQ(code_of(first), "");
  EXPECT_TRUE(armed());
  // The permit is given back once the start has answered, or every later change would be refused.
  EXPECT_FALSE(ctx_.CHANGE.taken());
}

TEST_F(Plan, StopWaitsForTheChangeInProgressBeforeItsObsRequest) {
  ASSERT_EQ(call("start", kTwo), "");
  world_->hold_check = {4};
  // Indices 0 and 2 keep their modes and only 4 is new, so the held check is the only one this
  // update makes.
  auto update = launch("update", {1, 0, 4, 0, 3, 0, 0, 0});
  wait(world_->checks_reached);
  auto stop = launch("stop");
  // The state changes at once; StopStream waits for the permit.
  EXPECT_EQ(stop.wait_for(300ms), std::future_status::timeout);
  // The stop is still waiting to answer, yet outputs are already disarmed and the plan empty; only
  // its request to OBS is held back.
  EXPECT_FALSE(armed());
  EXPECT_EQ(ctx_.PLAN.get(), Modes{});
  EXPECT_EQ(world_->requests_now(), std::vector<std::string>{"StartStream"});
  world_->open_checks->fire();
  // The stop changed the state under the update, so its finished check no longer counts and the
  // emptied plan stays empty.
  EXPECT_EQ(code_of(update), "STALE");
  EXPECT_EQ(code_of(stop), "");
  EXPECT_EQ(world_->requests_now(), (std::vector<std::string>{"StartStream", "StopStream"}));
}

}  // namespace
