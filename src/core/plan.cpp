#include "core/plan.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/session.hpp"
#include "core/status.hpp"

namespace core {

namespace {

namespace asio = boost::asio;

constexpr std::uint8_t kMaxMode = 10;

Answer done() { return Json(nullptr); }

// Runs `f` with SESSION locked. An unexpected fault inside leaves the session
// broken, so every later plan answers "STATE" instead of acting on a record
// that may be half changed.
template <class F>
Answer with_session(F&& f) {
  auto guard = SESSION.lock();
  if (guard.broken()) return fail("STATE");
  try {
    return f(guard);
  } catch (...) {
    guard.mark_broken();
    return fail("STATE");
  }
}

// The first failure among the checks ends the group; the rest are cancelled.
struct FirstFailure {
  asio::cancellation_type_t operator()(const std::exception_ptr& e, const Status& s) const {
    return (e || !s) ? asio::cancellation_type::all : asio::cancellation_type::none;
  }
};

Task<Status> verify(std::vector<unsigned> indexes, const PlanCalls& calls) {
  if (indexes.empty()) co_return Status{};
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, calls.check(0u), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(indexes.size());
  for (unsigned i : indexes) ops.push_back(asio::co_spawn(ex, calls.check(i), asio::deferred));
  auto [order, errors, results] =
      co_await asio::experimental::make_parallel_group(std::move(ops)).async_wait(FirstFailure{}, asio::use_awaitable);
  for (std::size_t k : order) {
    if (errors[k]) co_return fail("STATE");  // a check that threw: an internal fault
    if (!results[k]) co_return results[k];
  }
  co_return Status{};
}

Task<Answer> stop(const PlanCalls& calls) {
  bool obs_started = false;
  auto changed = with_session([&](SessionCell::Guard& s) -> Answer {
    ++s->generation;
    s->armed = false;
    obs_started = std::exchange(s->obs_started, false);
    PLAN.replace(Modes{});
    STATE.edit([](Json& doc) {
      doc["armed"] = false;
      doc["signalLost"] = false;
    });
    return done();
  });
  if (!changed) co_return changed;
  if (obs_started) {
    auto permit = co_await CHANGE.take();
    auto stopped = co_await calls.obs("StopStream");
    if (!stopped) co_return fail("CHECK_OBS");  // the outputs are stopped already
  }
  co_return done();
}

Task<Answer> start_or_update(PlanArgs args, const PlanCalls& calls) {
  const bool start = args.action == "start";
  const bool update = args.action == "update";

  // 1. The request itself, before any state is consulted.
  if (std::any_of(args.modes.begin(), args.modes.end(), [](std::uint8_t m) { return m > kMaxMode; }))
    co_return fail("INPUT");
  const auto selected = std::count_if(args.modes.begin(), args.modes.end(), [](std::uint8_t m) { return m != 0; });
  if (args.single && selected != 1) co_return fail("INPUT");

  // 2. The request against the engagement.
  std::uint64_t generation = 0;
  auto matches = with_session([&](SessionCell::Guard& s) -> Answer {
    const bool ok = (update && s->armed && s->single == args.single) || (start && !s->armed);
    if (!ok) return fail("STALE");
    generation = s->generation;
    return done();
  });
  if (!matches) co_return matches;

  // 3. One change at a time; held until the end.
  auto permit = CHANGE.try_take();
  if (!permit) co_return fail("STALE");

  // 4.
  if (start) {
    if (selected == 0) co_return fail("INPUT");
    if (!is_true(status(), "rtmp")) co_return fail("INPUT");
  }

  // 5. and 6. Verify what is new.
  const Modes current = PLAN.get();
  std::vector<unsigned> to_verify;
  for (unsigned i = 0; i < args.modes.size(); ++i)
    if (args.modes[i] != 0 && (start || args.modes[i] != current[i])) to_verify.push_back(i);
  auto verified = co_await verify(std::move(to_verify), calls);
  if (!verified) co_return verified.take_error();

  // 7. Overtaken while verifying?
  auto still = with_session([&](SessionCell::Guard& s) -> Answer {
    if (s->generation != generation) return fail("STALE");
    return done();
  });
  if (!still) co_return still;

  // 8. OBS streams to us only when asked, unless it already does.
  bool started_obs = false;
  if (start && !is_true(status(), "input")) {
    auto asked = co_await calls.obs("StartStream");
    if (!asked) co_return asked.take_error();
    started_obs = true;
  }

  // 9. Commit, unless a stop or another plan finished meanwhile.
  bool overtaken = false;
  auto committed = with_session([&](SessionCell::Guard& s) -> Answer {
    if (s->generation != generation) {
      overtaken = true;
      return fail("STALE");
    }
    s->generation = generation + 1;
    s->armed = true;
    s->single = args.single;
    s->obs_started = s->obs_started || started_obs;
    PLAN.replace(args.modes);
    set("armed", true);
    return done();
  });
  if (committed || !overtaken) co_return committed;

  // 10. Lost the race after starting OBS: take that back.
  if (started_obs) {
    auto stopped = co_await calls.obs("StopStream");
    if (!stopped) co_return fail("CHECK_OBS");
  }
  co_return fail("STALE");
}

}  // namespace

Task<Answer> plan_command(PlanArgs args, PlanCalls calls) {
  if (args.action == "stop") co_return co_await stop(calls);
  co_return co_await start_or_update(std::move(args), calls);
}

}  // namespace core
