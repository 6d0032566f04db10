// Following OBS in process, against a scripted view of OBS's stream output and
// fake destination checks: what it arms and when, what it shows, what it
// stores. The follower looks every 250 ms, so these cases wait that long.
#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/follow.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"
#include "eventually.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

using namespace std::chrono_literals;
using app::Following;
using core::Json;
using test_support::eventually;

// Obs::emit compares against this text to set `active`, so every other state counts as not
// streaming.
constexpr const char* kStarted = "OBS_WEBSOCKET_OUTPUT_STARTED";
constexpr const char* kStopped = "OBS_WEBSOCKET_OUTPUT_STOPPED";

// OBS as the follower sees it, scripted by the test.
struct Obs {
  // Guards `active` and `pending`, which the test thread writes while the follower reads them on a
  // runtime thread. `refuse` is read without it, so set that before run().
  std::mutex mutex;
  bool active = false;
  // States not yet handed over. One look takes them all, so two quick emits may reach the follower
  // in the same round.
  std::vector<std::string> pending;
  std::string refuse;  // the code opening fails with, when set
  void emit(std::string state) {
    std::lock_guard l(mutex);
    // Compared before the move below, which leaves `state` without a dependable value.
    active = state == kStarted;
    pending.push_back(std::move(state));
  }
};

// Keeps only a reference, so each opened view reads the same script, and the Obs must outlive
// every view.
class View : public app::StreamView {
 public:
  explicit View(Obs& obs) : obs_(obs) {}
  core::Task<core::Result<app::StreamRound>> look() override {
    std::lock_guard l(obs_.mutex);
    app::StreamRound r{obs_.active, std::move(obs_.pending)};
    // A moved-from vector is valid but its contents are unspecified; clearing it ensures that no
    // state is delivered twice.
    obs_.pending.clear();
    co_return r;
  }

 private:
  Obs& obs_;
};

// Member order matters, as destruction runs backwards: `tasks` goes first, then `runtime` with its
// threads, and only then the follower, the fakes and the contexts that the tasks use.
struct Fixture {
  core::Context context;
  core::Context second;  // another run's, for what a restart finds
  // Shared by both contexts through the current vault, which is how a second Following finds what
  // the first one stored.
  std::shared_ptr<vault::MemoryStore> store = std::make_shared<vault::MemoryStore>();
  vault::Vault vault;
  // Optional because it may only be made once the constructor has installed the store.
  std::optional<vault::CurrentVault> current;
  Obs obs;
  // Outlives the runtime, so no task of it is torn down after it.
  std::optional<Following> following;
  // Guards the check and request records, which the fake calls write on runtime threads.
  std::mutex mutex;
  std::string check_code;  // every check fails with it, when set
  int checks = 0;
  std::vector<std::string> requests;
  core::Runtime runtime{2};
  std::optional<core::TaskSet> tasks;

  Fixture() {
    vault.install(store);
    current.emplace(vault);
    // A plan's start is refused with INPUT unless `rtmp` is true, so without this nothing could
    // ever arm.
    context.STATE.set("rtmp", true);
  }
  // Shuts the tasks down while everything they refer to still exists. The wait is bounded, so a
  // stuck task cannot block here for good, and a fixture that never ran has nothing to end.
  ~Fixture() {
    if (!tasks) return;
    auto ended =
        boost::asio::co_spawn(runtime.executor(), tasks->shutdown(), boost::asio::use_future);
    ended.wait_for(10s);
  }
  // Builds the follower in place, destroying any earlier one, so references to that one end here.
  Following& make() { return following.emplace(context); }

  // The lambdas capture this fixture, so it must outlive every task that run() spawns.
  app::FollowCalls calls() {
    app::FollowCalls c;
    c.open = [this]() -> core::Task<core::Result<std::unique_ptr<app::StreamView>>> {
      if (!obs.refuse.empty()) co_return core::fail(obs.refuse);
      co_return std::unique_ptr<app::StreamView>(std::make_unique<View>(obs));
    };
    c.plan.check = [this](unsigned) -> core::Task<core::Status> {
      std::lock_guard l(mutex);
      // Counted before the outcome is chosen, so failed checks show in checks_now() too.
      ++checks;
      if (!check_code.empty()) co_return core::fail(check_code);
      co_return core::Status{};
    };
    c.plan.obs = [this](std::string request) -> core::Task<core::Status> {
      std::lock_guard l(mutex);
      // Recorded so a test can prove that following sent OBS no request.
      requests.push_back(request);
      co_return core::Status{};
    };
    return c;
  }
  void run(Following& f) {
    tasks.emplace(runtime.executor());
    tasks->spawn(f.run(calls()));
  }
  Json doc() { return context.STATE.snapshot(); }
  bool armed() { return core::is_true(doc(), "armed"); }
  std::string event_kind() {
    const Json d = doc();
    return d.contains("followEvent") ? d["followEvent"].value("kind", "") : "";
  }
  // Gives 0 when no event has been shown, which lets a test assert that nothing was ever reported.
  std::uint64_t event_n() {
    const Json d = doc();
    return d.contains("followEvent") ? d["followEvent"].value("n", std::uint64_t{0}) : 0;
  }
  int checks_now() {
    std::lock_guard l(mutex);
    return checks;
  }
};

core::PlanArgs start_args(core::Modes modes, bool single = false) {
  return {modes, "start", single};
}

// Runs one follower through a failed start, the hold after it, a new OBS start that arms, and a
// stop that disarms.
TEST(Following, StartsOnceAfterOBSStartsAndShowsAFailureWithoutRetrying) {
  Fixture f;
  Following& following = f.make();
  following.remember(1, start_args({1, 0, 3, 0, 0, 0, 0, 0}));
  f.run(following);
  ASSERT_TRUE(following.set(true));
  // The follower must be looking at OBS before the start is emitted; an output already running
  // when first seen arms nothing.
  ASSERT_TRUE(eventually([&] { return core::is_true(f.doc(), "followObs"); }));

  // A checked destination refuses: shown once, not retried while OBS streams.
  f.check_code = "TLS";
  f.context.STATE.set("input", true);
  f.obs.emit(kStarted);
  ASSERT_TRUE(eventually([&] { return f.event_kind() == "fail"; }));
  EXPECT_EQ(f.doc()["followEvent"]["code"], "TLS");
  // The remembered modes {1, 0, 3, 0, ...} have two nonzero entries, so two destinations are
  // counted.
  EXPECT_EQ(f.doc()["followEvent"]["destinations"], 2);
  const int checks = f.checks_now();
  // From here a retry would succeed, so it would show as armed and as extra checks. The one second
  // of sleep gives about four looks for that to happen.
  f.check_code.clear();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(f.checks_now(), checks);
  EXPECT_FALSE(f.armed());
  EXPECT_TRUE(core::is_true(f.doc(), "followHeld"));

  // OBS stops and starts again: armed this time, OBS never asked.
  f.obs.emit(kStopped);
  // Both states may arrive in one look. The stop has to lift the hold first, or this start would
  // be passed over as the failed one was.
  f.obs.emit(kStarted);
  ASSERT_TRUE(eventually([&] { return f.armed(); }));
  EXPECT_TRUE(eventually([&] { return f.event_kind() == "start"; }));
  EXPECT_EQ(f.context.PLAN.get(), (core::Modes{1, 0, 3, 0, 0, 0, 0, 0}));
  {
    auto s = f.context.SESSION.lock();
    // The ingest was already present, so the plan did not start OBS and must not stop it when
    // disarming.
    EXPECT_FALSE(s->obs_started);
  }
  f.obs.emit(kStopped);
  ASSERT_TRUE(eventually([&] { return !f.armed(); }));
  EXPECT_EQ(f.event_kind(), "stop");
  // Covers the whole test: neither arming nor disarming sent OBS a request.
  EXPECT_TRUE(f.requests.empty());
}

TEST(Following, NothingRememberedArmsNothingAndSaysSo) {
  Fixture f;
  Following& following = f.make();
  f.run(following);
  ASSERT_TRUE(following.set(true));
  ASSERT_TRUE(eventually([&] { return core::is_true(f.doc(), "followObs"); }));
  EXPECT_TRUE(f.doc()["followChoice"].is_null());
  f.context.STATE.set("input", true);
  f.obs.emit(kStarted);
  ASSERT_TRUE(eventually([&] { return f.event_kind() == "empty"; }));
  EXPECT_FALSE(f.armed());
}

TEST(Following, WithoutOBSsConnectionAnIngestArmsNothing) {
  Fixture f;
  // Set before run(), since opening the view reads it on a runtime thread.
  f.obs.refuse = "EMPTY";  // no OBS password stored
  Following& following = f.make();
  following.remember(1, start_args({1, 0, 0, 0, 0, 0, 0, 0}));
  f.run(following);
  ASSERT_TRUE(following.set(true));
  f.context.STATE.set("input", true);
  // An absence cannot be polled for, so the test lets several looks pass and then checks that
  // nothing changed.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(core::is_true(f.doc(), "followObs"));
  EXPECT_FALSE(f.armed());
  EXPECT_EQ(f.event_n(), 0u);
}

// set(true) is not called here, so an ingest, a remembered choice and OBS's start together must
// still cause no check.
TEST(Following, OffFollowsNothing) {
  Fixture f;
  Following& following = f.make();
  following.remember(1, start_args({1, 0, 0, 0, 0, 0, 0, 0}));
  f.run(following);
  f.context.STATE.set("input", true);
  f.obs.emit(kStarted);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(core::is_true(f.doc(), "follow"));
  EXPECT_FALSE(f.armed());
  EXPECT_EQ(f.checks_now(), 0);
}

TEST(Following, TheSettingAndTheNewestChoiceAreStored) {
  Fixture f;
  {
    Following& following = f.make();
    ASSERT_TRUE(following.set(true));
    // The first argument orders the choices: 3 is stored, and 2, arriving later, must not replace
    // it.
    following.remember(3, start_args({0, 2, 0, 0, 0, 0, 0, 0}, true));
    following.remember(2, start_args({1, 1, 1, 0, 0, 0, 0, 0}));  // older: ignored
    following.remember(4, {core::Modes{}, "update", false});      // nothing selected: ignored
  }
  EXPECT_EQ(vault::get("follow").value(), "on");
  // Ends the first follower and builds another on an empty context. The store is all they share,
  // so what it shows must have been read back.
  f.following.emplace(f.second);
  f.run(*f.following);
  auto doc = [&] { return f.second.STATE.snapshot(); };
  ASSERT_TRUE(eventually([&] { return doc().contains("followChoice"); }));
  const Json d = doc();
  EXPECT_TRUE(core::is_true(d, "follow"));
  EXPECT_EQ(d["followChoice"], (Json{{"modes", {0, 2, 0, 0, 0, 0, 0, 0}}, {"single", true}}));
}

// A usable text has exactly eight modes from 0 to 10, at least one of them nonzero, and both keys;
// with `single` true exactly one mode may be nonzero. Each bad text breaks one of these, except
// the last, which is not JSON.
TEST(Following, ChoiceTextsThePlanWouldRefuseAreDropped) {
  EXPECT_TRUE(app::parse_choice(R"({"modes":[1,0,0,0,0,0,0,10],"single":false})"));
  for (const char* bad :
       {R"({"modes":[11,0,0,0,0,0,0,0],"single":false})",
        R"({"modes":[0,0,0,0,0,0,0,0],"single":false})",
        R"({"modes":[1,1,0,0,0,0,0,0],"single":true})", R"({"modes":[1,0,0],"single":false})",
        R"({"modes":[1,0,0,0,0,0,0,0]})", "not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(app::parse_choice(bad));
  }
}

}  // namespace
