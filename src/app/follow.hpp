// Following OBS: with the "Seguir a OBS" setting on, the broadcast starts when
// OBS starts streaming on its own (its button, a hotkey, a remote) and stops
// when OBS stops, with the destinations and modes of the last successful
// start, as updated while live (the remembered choice).
//
// A start goes through the plan like the panel's, checks included; OBS is
// never asked to start (its stream already reaches the ingest), so the plan's
// `obs_started` stays false. What OBS does is watched on a connection of the
// follower's own, open only while the setting is on; without it (OBS absent,
// password unknown) nothing is armed, whatever reaches the ingest.
//
// Stored in the vault, no secret in either: record "follow" ("on" / "off")
// and record "choice" ({"modes": [8 bytes], "single": bool}).
//
// Status keys: `follow` (the setting), `followObs` (the follower sees OBS's
// stream state), `followChoice` (the remembered choice, or null), `followHeld`
// (OBS streams but its start is used up: a panel stop or a failed start stays
// until OBS stops and starts again), `followEvent` ({"n", "kind": "start" /
// "stop" / "fail" / "empty", "destinations", "code"}: `n` grows with each).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/follow_rules.hpp"
#include "app/plan.hpp"
#include "core/command_types.hpp"
#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/watch.hpp"

namespace app {

struct Choice {
  core::Modes modes{};
  bool single = false;
};

// The text of record "choice" and back; nullopt for anything the plan would
// refuse (a byte above 10, nothing selected, single with other than one).
std::string choice_text(const Choice& choice);
std::optional<Choice> parse_choice(const std::string& text);

// What one step of watching OBS brings: its stream output's `outputActive`
// and the states met on the way. Injectable for tests.
struct StreamRound {
  bool active = false;
  std::vector<std::string> states;
};

// An open view of OBS's stream output; each look is bounded by its caller.
class StreamView {
 public:
  virtual ~StreamView() = default;
  virtual core::Task<core::Result<StreamRound>> look() = 0;
};

struct FollowCalls {
  // Opens a view of OBS's stream output ("OBS", "AUTH", "EMPTY" ... when it cannot).
  std::function<core::Task<core::Result<std::unique_ptr<StreamView>>>()> open;
  // The plan's own calls for the starts and stops it makes.
  PlanCalls plan;
};

class Following {
 public:
  // Reports into `context`, which must outlive this.
  explicit Following(core::Context& context) : context_(context) {}

  // The `configure` command's `follow` argument: stored, then in effect.
  core::Answer set(bool on);
  // A plan start or update committed as `generation` with these modes: the
  // newest one with something selected becomes the remembered choice.
  void remember(std::uint64_t generation, const core::PlanArgs& args);

  // Loads the setting and the choice, then follows while the setting is on.
  // Runs until cancelled.
  core::Task<void> run(FollowCalls calls);

 private:
  void event(const char* kind, unsigned destinations, const std::string& code = {});
  core::Task<void> follow(const FollowCalls& calls);
  core::Task<void> watch(StreamView& view, FollowRules& rules, const FollowCalls& calls);
  core::Task<void> start(const FollowCalls& calls);
  core::Task<void> stop(const FollowCalls& calls);
  void set_held(bool held);

  core::Context& context_;
  core::Watch<bool> on_{false};
  std::mutex mutex_;  // guards the choice, its generation, the event count and the setting's writes
  bool configured_ = false;  // `set` came before the stored setting was loaded
  std::optional<Choice> choice_;
  std::uint64_t choice_generation_ = 0;
  std::uint64_t events_ = 0;
  bool held_ = false;  // the follower's task only
};

}  // namespace app
