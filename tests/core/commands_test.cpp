/*
 * Checks commands in two layers: the extractors, which turn a JSON argument object into typed
 * arguments or refuse it, and the dispatcher, which answers each call through a callback with one
 * outcome. A table drives the extractors through `accepts`. The dispatcher tests build a `Fixture`
 * whose plan handler counts its calls, then send commands through `call`, or dispatch directly
 * where the answer must arrive before dispatch returns. An outcome is ok with a value, a code with
 * a text, or a rejection, and the call counter shows which of these got as far as the plan
 * handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>


#include "core/commands.hpp"

namespace {

using core::Json;
using core::Outcome;

// One extraction case: the arguments, and whether extraction accepts them.
struct ArgCase {
  const char* name;
  // Picks the extractor in `accepts`; a name its chain does not know fails the test.
  const char* command;
  Json args;
  // True means that the extractor took the arguments, not that a handler would: mode 255 is
  // accepted here, while the fixture's plan handler answers INPUT for a first mode above 10.
  bool accepted;
};

class ArgumentExtraction : public testing::TestWithParam<ArgCase> {};

// The extractors return different types, so each result is reduced to ok() and one table can cover
// them all.
bool accepts(const ArgCase& c) {
  const std::string cmd = c.command;
  if (cmd == "plan") return core::extract_plan(c.args).ok();
  if (cmd == "configure") return core::extract_configure(c.args).ok();
  if (cmd == "oauth") return core::extract_oauth(c.args).ok();
  if (cmd == "obs_track") return core::extract_obs_track(c.args).ok();
  if (cmd == "yt_select") return core::extract_yt_select(c.args).ok();
  if (cmd == "portal") return core::extract_portal(c.args).ok();
  if (cmd == "oauth_cancel") return core::extract_oauth_cancel(c.args).ok();
  if (cmd == "local_key") return core::extract_local_key(c.args).ok();
  // Without this a misspelt command would look like a refusal and satisfy a case that expects
  // false. ADD_FAILURE records the failure but does not leave the function, so a return must
  // follow.
  ADD_FAILURE() << "unknown command in table";
  return false;
}

TEST_P(ArgumentExtraction, AcceptsOnlyExactNamesAndTypes) {
  EXPECT_EQ(accepts(GetParam()), GetParam().accepted) << GetParam().name;
}

// The parameters are Json rather than C++ types so that a case can pass a wrong type, such as the
// number 1 for `action`. A braced list of numbers becomes a JSON array.
Json plan(Json modes, Json action = "start", Json single = false) {
  return {{"modes", std::move(modes)}, {"action", std::move(action)}, {"single", std::move(single)}};
}

// Pairs of cases sit on either side of a limit. A plan needs exactly eight modes, so 7 and 9 fail,
// and each must be a whole number that fits a byte: 255 passes, 256 and -1 do not. `i` must fit 32
// bits, and 4294967296 is 2^32, the first value beyond. A boolean is not taken for a number, nor 1
// for a boolean. `configure` needs both `url` and `key` unless `follow` is given, which is enough
// beside `i`.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentExtraction,
    testing::Values(
        ArgCase{"plan 8 modes", "plan", plan({1, 0, 0, 0, 0, 0, 0, 10}), true},
        ArgCase{"plan mode 255 passes extraction", "plan", plan({255, 0, 0, 0, 0, 0, 0, 0}), true},
        ArgCase{"plan 7 modes", "plan", plan({1, 0, 0, 0, 0, 0, 0}), false},
        ArgCase{"plan 9 modes", "plan", plan({1, 0, 0, 0, 0, 0, 0, 0, 0}), false},
        ArgCase{"plan element 256", "plan", plan({256, 0, 0, 0, 0, 0, 0, 0}), false},
        ArgCase{"plan negative element", "plan", plan({-1, 0, 0, 0, 0, 0, 0, 0}), false},
        ArgCase{"plan fractional element", "plan", plan({1.5, 0, 0, 0, 0, 0, 0, 0}), false},
        ArgCase{"plan string element", "plan", plan({"1", 0, 0, 0, 0, 0, 0, 0}), false},
        ArgCase{"plan modes not array", "plan", plan(Json::object()), false},
        ArgCase{"plan action not string", "plan", plan({0, 0, 0, 0, 0, 0, 0, 0}, 1), false},
        ArgCase{"plan single not bool", "plan", plan({0, 0, 0, 0, 0, 0, 0, 0}, "stop", 1), false},
        ArgCase{"plan single missing", "plan", Json{{"modes", {0, 0, 0, 0, 0, 0, 0, 0}}, {"action", "stop"}},
                false},
        ArgCase{"plan names are case-sensitive", "plan",
                Json{{"Modes", {0, 0, 0, 0, 0, 0, 0, 0}}, {"action", "stop"}, {"single", false}}, false},
        ArgCase{"configure ok", "configure", Json{{"i", 8}, {"url", ""}, {"key", "pw"}}, true},
        ArgCase{"configure i negative", "configure", Json{{"i", -1}, {"url", ""}, {"key", "k"}}, false},
        ArgCase{"configure i fractional", "configure", Json{{"i", 0.5}, {"url", ""}, {"key", "k"}}, false},
        ArgCase{"configure i beyond 32 bits", "configure",
                Json{{"i", 4294967296ull}, {"url", ""}, {"key", "k"}}, false},
        ArgCase{"configure url missing", "configure", Json{{"i", 0}, {"key", "k"}}, false},
        ArgCase{"configure key null", "configure", Json{{"i", 0}, {"url", "u"}, {"key", nullptr}}, false},
        ArgCase{"configure follow alone", "configure", Json{{"i", 8}, {"follow", true}}, true},
        ArgCase{"configure follow not bool", "configure", Json{{"i", 8}, {"follow", "on"}}, false},
        ArgCase{"configure follow without i", "configure", Json{{"follow", false}}, false},
        ArgCase{"oauth ok", "oauth", Json{{"i", 0}, {"client", "c"}, {"secret", ""}}, true},
        ArgCase{"oauth secret missing", "oauth", Json{{"i", 0}, {"client", "c"}}, false},
        ArgCase{"obs_track 6", "obs_track", Json{{"track", 6}}, true},
        ArgCase{"obs_track 7 passes extraction", "obs_track", Json{{"track", 7}}, true},
        ArgCase{"obs_track 256", "obs_track", Json{{"track", 256}}, false},
        ArgCase{"obs_track bool", "obs_track", Json{{"track", true}}, false},
        ArgCase{"yt_select ok", "yt_select", Json{{"video", "abc"}}, true},
        ArgCase{"yt_select number", "yt_select", Json{{"video", 1}}, false},
        ArgCase{"portal ok", "portal", Json{{"i", 3}}, true},
        ArgCase{"portal args not an object", "portal", Json::array({3}), false},
        ArgCase{"oauth_cancel ok", "oauth_cancel", Json{{"i", 1}}, true},
        ArgCase{"oauth_cancel i missing", "oauth_cancel", Json::object(), false},
        ArgCase{"oauth_cancel i string", "oauth_cancel", Json{{"i", "1"}}, false},
        ArgCase{"local_key show", "local_key", Json{{"renew", false}}, true},
        ArgCase{"local_key renew as a number", "local_key", Json{{"renew", 1}}, false},
        ArgCase{"local_key without renew", "local_key", Json::object(), false}),
    [](const auto& param_info) {
      // GoogleTest wants parameter names of letters, digits and underscores, without duplicates:
      // "plan 8 modes" becomes "plan_8_modes". Two case names that differ only in punctuation
      // would therefore collide. The cast is needed because isalnum is undefined for negative char
      // values.
      std::string n = param_info.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Eight different values expose a swapped or dropped element, which a row of equal ones would
// hide.
TEST(ArgumentExtraction, PlanKeepsTheByteValues) {
  auto a = core::extract_plan(plan({1, 2, 3, 4, 5, 6, 7, 11}, "update", true));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->modes, (core::Modes{1, 2, 3, 4, 5, 6, 7, 11}));
  EXPECT_EQ(a->action, "update");
  EXPECT_TRUE(a->single);
}

// A missing `follow` must stay distinguishable from an explicit false, hence the optional.
TEST(ArgumentExtraction, ConfigureFollowIsOptional) {
  auto plain = core::extract_configure(Json{{"i", 8}, {"url", ""}, {"key", "pw"}});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->follow.has_value());
  auto follow = core::extract_configure(Json{{"i", 8}, {"url", "u"}, {"key", "pw"}, {"follow", false}});
  ASSERT_TRUE(follow.ok());
  // An empty optional does not equal false, so this also checks that a value is present.
  EXPECT_EQ(follow->follow, false);
  EXPECT_EQ(follow->key, "");  // not read with `follow`
}

// Records every handler call so tests can tell whether the backend was reached.
struct Fixture {
  // The test's own status document; it outlives the runtime's tasks.
  core::Context context;
  core::Runtime runtime{2};
  // Atomic because several handler calls can run at once on the runtime while the test thread
  // reads the count.
  std::atomic<int> calls{0};
  std::atomic<int> gated{0};
  core::Signal all_gated;

  // Replaces only the plan handler; the other commands keep their placeholders. The lambda is a
  // coroutine that captures `this`, so both the fixture and the stored lambda must stay alive
  // while a call is suspended.
  core::Handlers handlers() {
    auto h = core::placeholder_handlers();
    h.plan = [this](core::PlanArgs a) -> core::Task<core::Answer> {
      ++calls;
      // `gated` is never reset, so one fixture serves a single group of four gated calls.
      if (a.action == "gate") {
        // Finishes only once four calls are inside the handler at the same time.
        if (++gated == 4) all_gated.fire();
        // The fourth call waits on a signal it has just fired itself, so waiting on a fired signal
        // must not block.
        co_await all_gated.wait();
      }
      // Gives the tests a backend refusal on demand: a first mode of 11 answers INPUT, 10
      // succeeds. The call has already been counted by then.
      if (a.modes[0] > 10) co_return core::fail("INPUT");
      co_return Json(nullptr);
    };
    return h;
  }
};

// Turns the callback into a return value, so commands answered inside dispatch and those answered
// later are tested alike. The callback refers to the local promise, which f.get() keeps in scope
// until the answer is there.
Outcome call(core::Dispatcher& d, std::string_view name, const Json& args) {
  std::promise<Outcome> p;
  auto f = p.get_future();
  d.dispatch(name, args, [&p](Outcome o) { p.set_value(std::move(o)); });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  return f.get();
}

// `answered` is read right after dispatch with no waiting, so the test passes only if the callback
// ran inside the call.
TEST(Dispatcher, StatusAnswersSynchronouslyBeforeAnyTask) {
  Fixture fx;
  core::Dispatcher d(fx.handlers(), fx.runtime.executor(), fx.context);
  bool answered = false;
  d.dispatch("status", Json::object(), [&](Outcome o) {
    answered = true;
    EXPECT_EQ(o.kind, Outcome::Kind::ok);
    EXPECT_TRUE(o.value.contains("now"));
    EXPECT_TRUE(o.value.contains("stalled"));
  });
  EXPECT_TRUE(answered);
}

// 7 and 8 are well-formed numbers, so extraction lets them through and the refusal is the code ID,
// not a rejection.
TEST(Dispatcher, PortalAnswersSynchronouslyWithIdAboveSix) {
  Fixture fx;
  core::Dispatcher d(fx.handlers(), fx.runtime.executor(), fx.context);
  for (unsigned i : {7u, 8u}) {
    bool answered = false;
    d.dispatch("portal", Json{{"i", i}}, [&](Outcome o) {
      answered = true;
      EXPECT_EQ(o.kind, Outcome::Kind::code);
      EXPECT_EQ(o.text, "ID");
    });
    EXPECT_TRUE(answered);
  }
}

TEST(Dispatcher, OauthCancelAnswersSynchronously) {
  Fixture fx;
  auto h = fx.handlers();
  std::vector<unsigned> cancelled;
  // Returns an Answer instead of a task, so there is nothing to await and the vector is filled on
  // the test's own thread.
  h.oauth_cancel = [&](core::OauthCancelArgs a) -> core::Answer {
    cancelled.push_back(a.i);
    return Json(nullptr);
  };
  core::Dispatcher d(std::move(h), fx.runtime.executor(), fx.context);
  bool answered = false;
  d.dispatch("oauth_cancel", Json{{"i", 1}}, [&](Outcome o) {
    answered = true;
    EXPECT_EQ(o.kind, Outcome::Kind::ok);
    EXPECT_TRUE(o.value.is_null());
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(call(d, "oauth_cancel", Json{{"i", "0"}}).kind, Outcome::Kind::rejected);
  // The call with the string "0" was rejected before the handler, so only the first call left an
  // entry.
  EXPECT_EQ(cancelled, std::vector<unsigned>{1});
}

TEST(Dispatcher, BackendCodeVersusIpcRejection) {
  Fixture fx;
  core::Dispatcher d(fx.handlers(), fx.runtime.executor(), fx.context);

  auto ok = call(d, "plan", plan({1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ok.kind, Outcome::Kind::ok);
  EXPECT_TRUE(ok.value.is_null());

  // 11 fits a byte and passes extraction, so the handler itself refuses it and the count rises to
  // 2.
  auto code = call(d, "plan", plan({11, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(code.kind, Outcome::Kind::code);
  EXPECT_EQ(code.text, "INPUT");
  EXPECT_EQ(fx.calls, 2);

  // Seven modes fail in extraction, which leaves the count at 2.
  auto bad = call(d, "plan", plan({1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bad.kind, Outcome::Kind::rejected);
  EXPECT_EQ(fx.calls, 2) << "a malformed call must never reach the handler";
}

// Names must match exactly: the list tries another case, a missing letter, an added character, an
// empty name and a trailing space.
TEST(Dispatcher, UnknownCommandIsRejectedAndChangesNothing) {
  Fixture fx;
  core::Dispatcher d(fx.handlers(), fx.runtime.executor(), fx.context);
  const Json before = fx.context.STATE.snapshot();
  for (const char* name : {"Status", "statu", "status2", "", "plan "}) {
    auto o = call(d, name, Json::object());
    EXPECT_EQ(o.kind, Outcome::Kind::rejected) << name;
  }
  Json after = fx.context.STATE.snapshot();
  // `now` is left out on both sides; every other field of the status document must be equal.
  after.erase("now");
  Json expected = before;
  expected.erase("now");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(fx.calls, 0);
}

// Each gated call waits for the fourth to arrive, so if commands ran one after another the first
// would never finish.
TEST(Dispatcher, SeveralCommandsRunAtOnce) {
  Fixture fx;
  core::Dispatcher d(fx.handlers(), fx.runtime.executor(), fx.context);
  std::vector<std::future<Outcome>> pending;
  // Sized up front because the callbacks keep references to the elements, which a growing vector
  // would invalidate.
  std::vector<std::promise<Outcome>> promises(4);
  for (auto& p : promises) {
    pending.push_back(p.get_future());
    d.dispatch("plan", plan({1, 0, 0, 0, 0, 0, 0, 0}, "gate"), [&p](Outcome o) { p.set_value(std::move(o)); });
  }
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "commands ran one at a time";
    EXPECT_EQ(f.get().kind, Outcome::Kind::ok);
  }
}

// The arguments are well formed on purpose: malformed ones would be rejected without showing what
// a placeholder answers.
TEST(Dispatcher, PlaceholdersAnswerCodes) {
  Fixture fx;
  core::Dispatcher d(core::placeholder_handlers(), fx.runtime.executor(), fx.context);
  for (auto [name, args] : std::vector<std::pair<const char*, Json>>{
           {"probe_all", Json::object()},
           {"suite_update", Json::object()},
           {"yt_select", Json{{"video", "x"}}},
           {"local_key", Json{{"renew", false}}},
           {"oauth", Json{{"i", 0}, {"client", ""}, {"secret", ""}}}}) {
    auto o = call(d, name, args);
    EXPECT_EQ(o.kind, Outcome::Kind::code) << name;
    EXPECT_FALSE(o.text.empty());
  }
}

}  // namespace
