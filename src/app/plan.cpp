#include "app/plan.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/task_set.hpp"

namespace app {

using namespace core;

namespace {

namespace asio = boost::asio;

constexpr std::uint8_t kMaxMode = 10;

Answer done() { return Json(nullptr); }

// Runs `f` with SESSION locked. An unexpected fault inside leaves the session
// broken, so every later plan answers "STATE" instead of acting on a record
// that may be half changed.
template <class F>
Answer with_session(Context& context, F&& f) {
  auto guard = context.SESSION.lock();
  if (guard.broken()) return fail("STATE");
  try {
    return f(guard);
  } catch (...) {
    guard.mark_broken();
    return fail("STATE");
  }
}

// The first failure among the checks ends the group; the rest are cancelled.
using CheckResults = asio::experimental::concurrent_channel<void(boost::system::error_code, Status)>;

// One destination check; a check that throws is an internal fault.
Task<void> run_check(std::function<Task<Status>(unsigned)> check, unsigned index,
                     std::shared_ptr<CheckResults> results) {
  Status status = fail("STATE");
  try {
    status = co_await check(index);
  } catch (const std::exception&) {
  }
  results->try_send(boost::system::error_code{}, std::move(status));
}

// Runs every check at once; the first failure ends the verification and the
// checks still running are abandoned: cancelled, and waited for, so no
// connection of theirs outlives the answer.
Task<Status> verify(std::vector<unsigned> indexes, const PlanCalls& calls) {
  if (indexes.empty()) co_return Status{};
  auto ex = co_await asio::this_coro::executor;
  auto results = std::make_shared<CheckResults>(ex, indexes.size());
  TaskSet checks(ex);
  for (unsigned i : indexes) checks.spawn(run_check(calls.check, i, results));
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    auto [ec, status] = co_await results->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !status) {
      co_await checks.shutdown();
      co_return ec ? fail("STATE") : status;
    }
  }
  co_return Status{};
}

Task<Answer> stop(Context& context, const PlanCalls& calls) {
  bool obs_started = false;
  auto changed = with_session(context, [&](SessionCell::Guard& s) -> Answer {
    ++s->generation;
    s->armed = false;
    obs_started = std::exchange(s->obs_started, false);
    context.PLAN.replace(Modes{});
    context.STATE.edit([](Json& doc) {
      doc["armed"] = false;
      doc["signalLost"] = false;
    });
    return done();
  });
  if (!changed) co_return changed;
  if (obs_started) {
    auto permit = co_await context.CHANGE.take();
    auto stopped = co_await calls.obs("StopStream");
    if (!stopped) co_return fail("CHECK_OBS");  // the outputs are stopped already
  }
  co_return done();
}

Task<Answer> start_or_update(Context& context, PlanArgs args, const PlanCalls& calls) {
  const bool start = args.action == "start";
  const bool update = args.action == "update";

  // 1. The request itself, before any state is consulted.
  if (std::any_of(args.modes.begin(), args.modes.end(), [](std::uint8_t m) { return m > kMaxMode; }))
    co_return fail("INPUT");
  const auto selected = std::count_if(args.modes.begin(), args.modes.end(), [](std::uint8_t m) { return m != 0; });
  if (args.single && selected != 1) co_return fail("INPUT");

  // 2. The request against the engagement.
  std::uint64_t generation = 0;
  auto matches = with_session(context, [&](SessionCell::Guard& s) -> Answer {
    const bool ok = (update && s->armed && s->single == args.single) || (start && !s->armed);
    if (!ok) return fail("STALE");
    generation = s->generation;
    return done();
  });
  if (!matches) co_return matches;

  // 3. One change at a time; held until the end.
  auto permit = context.CHANGE.try_take();
  if (!permit) co_return fail("STALE");

  // 4.
  if (start) {
    if (selected == 0) co_return fail("INPUT");
    if (!is_true(context.STATE.snapshot(), "rtmp")) co_return fail("INPUT");
  }

  // 5. and 6. Verify what is new.
  const Modes current = context.PLAN.get();
  std::vector<unsigned> to_verify;
  for (unsigned i = 0; i < args.modes.size(); ++i)
    if (args.modes[i] != 0 && (start || args.modes[i] != current[i])) to_verify.push_back(i);
  auto verified = co_await verify(std::move(to_verify), calls);
  if (!verified) co_return verified.take_error();

  // 7. Overtaken while verifying?
  auto still = with_session(context, [&](SessionCell::Guard& s) -> Answer {
    if (s->generation != generation) return fail("STALE");
    return done();
  });
  if (!still) co_return still;

  // 8. OBS streams to us only when asked, unless it already does.
  bool started_obs = false;
  if (start && !is_true(context.STATE.snapshot(), "input")) {
    auto asked = co_await calls.obs("StartStream");
    if (!asked) co_return asked.take_error();
    started_obs = true;
  }

  // 9. Commit, unless a stop or another plan finished meanwhile.
  bool overtaken = false;
  auto committed = with_session(context, [&](SessionCell::Guard& s) -> Answer {
    if (s->generation != generation) {
      overtaken = true;
      return fail("STALE");
    }
    s->generation = generation + 1;
    s->armed = true;
    s->single = args.single;
    s->obs_started = s->obs_started || started_obs;
    context.PLAN.replace(args.modes);
    context.STATE.set("armed", true);
    return done();
  });
  if (committed && calls.committed) calls.committed(generation + 1, args);
  if (committed || !overtaken) co_return committed;

  // 10. Lost the race after starting OBS: take that back.
  if (started_obs) {
    auto stopped = co_await calls.obs("StopStream");
    if (!stopped) co_return fail("CHECK_OBS");
  }
  co_return fail("STALE");
}

}  // namespace

Task<Answer> plan_command(Context& context, PlanArgs args, PlanCalls calls) {
  if (args.action == "stop") co_return co_await stop(context, calls);
  co_return co_await start_or_update(context, std::move(args), calls);
}

}  // namespace app
