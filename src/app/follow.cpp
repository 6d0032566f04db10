#include "app/follow.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/deadline.hpp"
#include "vault/vault.hpp"

namespace app {

using namespace core;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// As the OBS monitor: opening and each look bounded, a pause after a failure.
constexpr auto kOpenLimit = 4s;
constexpr auto kLookLimit = 4s;
constexpr auto kRetry = 2s;
// Between two looks; OBS's events wait on the connection meanwhile, so this
// is the most a start or stop is noticed late.
constexpr auto kPeriod = 250ms;

constexpr std::uint8_t kMaxMode = 10;

unsigned selected(const Modes& modes) {
  return static_cast<unsigned>(
      std::count_if(modes.begin(), modes.end(), [](std::uint8_t m) { return m != 0; }));
}

Task<void> pause(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Json choice_json(const Choice& c) {
  return {{"modes", c.modes}, {"single", c.single}};
}

}  // namespace

std::string choice_text(const Choice& choice) {
  return choice_json(choice).dump();
}

std::optional<Choice> parse_choice(const std::string& text) {
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto modes = j.find("modes");
  auto single = j.find("single");
  if (modes == j.end() || !modes->is_array() || modes->size() != 8) return std::nullopt;
  if (single == j.end() || !single->is_boolean()) return std::nullopt;
  Choice c;
  c.single = single->get<bool>();
  for (std::size_t k = 0; k < 8; ++k) {
    const Json& m = (*modes)[k];
    if (!m.is_number_unsigned() || m.get<std::uint64_t>() > kMaxMode) return std::nullopt;
    c.modes[k] = static_cast<std::uint8_t>(m.get<std::uint64_t>());
  }
  const unsigned n = selected(c.modes);
  if (n == 0 || (c.single && n != 1)) return std::nullopt;
  return c;
}

Answer Following::set(bool on) {
  if (auto saved = vault::save("follow", on ? "on" : "off"); !saved) return saved.take_error();
  std::lock_guard lock(mutex_);
  configured_ = true;
  context_.STATE.set("follow", on);
  on_.replace(on);
  return Json(nullptr);
}

void Following::remember(std::uint64_t generation, const PlanArgs& args) {
  // An update that switches everything off is not a choice to start with.
  if (selected(args.modes) == 0) return;
  const Choice c{args.modes, args.single};
  std::lock_guard lock(mutex_);
  if (generation <= choice_generation_) return;  // a newer one got here first
  choice_generation_ = generation;
  choice_ = c;
  // Kept for this run even when the store refuses it; the next one retries.
  (void)vault::save("choice", choice_text(c));
  context_.STATE.set("followChoice", choice_json(c));
}

void Following::event(const char* kind, unsigned destinations, const std::string& code) {
  std::lock_guard lock(mutex_);
  Json e = {{"n", ++events_}, {"kind", kind}, {"destinations", destinations}};
  e["code"] = code.empty() ? Json(nullptr) : Json(code);
  context_.STATE.set("followEvent", std::move(e));
}

void Following::set_held(bool held) {
  if (held == held_) return;
  held_ = held;
  context_.STATE.set("followHeld", held);
}

Task<void> Following::run(FollowCalls calls) {
  {
    auto stored = vault::get("follow");
    auto choice = vault::get("choice");
    std::lock_guard lock(mutex_);
    if (choice && !choice_) choice_ = parse_choice(*choice);
    context_.STATE.set("followChoice", choice_ ? choice_json(*choice_) : Json(nullptr));
    context_.STATE.set("followObs", false);
    context_.STATE.set("followHeld", false);
    // A `configure` that came first has stored and set its own value.
    if (!configured_) {
      const bool on = stored && *stored == "on";
      context_.STATE.set("follow", on);
      on_.replace(on);
    }
  }
  for (;;) {
    co_await on_.wait_until([](bool on) { return on; });
    co_await follow(calls);
  }
}

// While the setting stays on: a view of OBS, fresh rules for each time the
// setting is switched on (a start made before that was not seen).
Task<void> Following::follow(const FollowCalls& calls) {
  FollowRules rules;
  while (on_.get()) {
    {
      auto opened = co_await within(calls.open(), kOpenLimit, "TIMEOUT");
      if (opened && *opened) co_await watch(*opened->value(), rules, calls);
    }
    context_.STATE.set("followObs", false);
    set_held(false);
    if (!on_.get()) break;
    co_await pause(kRetry);
  }
}

Task<void> Following::watch(StreamView& view, FollowRules& rules, const FollowCalls& calls) {
  bool first = true;
  while (on_.get()) {
    auto looked = co_await within(view.look(), kLookLimit, "TIMEOUT");
    if (!looked || !*looked) co_return;
    const StreamRound& round = looked->value();
    if (first) {
      // Events queued before the answer are older than the state it gives.
      rules.connected(round.active);
      context_.STATE.set("followObs", true);
      first = false;
    } else {
      for (const auto& state : round.states) rules.output(state);
    }
    for (;;) {
      const Json doc = context_.STATE.snapshot();
      const auto action = rules.next(is_true(doc, "input"), is_true(doc, "armed"));
      if (action == FollowAction::none) break;
      if (action == FollowAction::start) co_await start(calls);
      if (action == FollowAction::stop) co_await stop(calls);
    }
    set_held(rules.held());
    co_await pause(kPeriod);
  }
}

Task<void> Following::start(const FollowCalls& calls) {
  std::optional<Choice> choice;
  {
    std::lock_guard lock(mutex_);
    choice = choice_;
  }
  if (!choice) {
    event("empty", 0);
    co_return;
  }
  PlanArgs args{choice->modes, "start", choice->single};
  auto started = co_await plan_command(context_, args, calls.plan);
  if (started) {
    event("start", selected(choice->modes));
    co_return;
  }
  // Beaten by the panel's own start while checking: that is no failure.
  if (started.error() == "STALE" && is_true(context_.STATE.snapshot(), "armed")) co_return;
  event("fail", selected(choice->modes), started.error());
}

Task<void> Following::stop(const FollowCalls& calls) {
  PlanArgs args{Modes{}, "stop", false};
  auto stopped = co_await plan_command(context_, args, calls.plan);
  if (stopped) {
    event("stop", 0);
    co_return;
  }
  event("fail", 0, stopped.error());
}

}  // namespace app
