// The rules of following OBS, as tables of what the follower saw, step by
// step, and what it must do at each step.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/follow_rules.hpp"

namespace {

using app::FollowAction;
using app::FollowRules;

// Strings handed to FollowRules::output. In the table only STARTED brings a start, and only once
// the ingest is there: in "the ingest first, then OBS's start", STARTING is answered with none and
// the STARTED after it with start.
constexpr const char* kStarting = "OBS_WEBSOCKET_OUTPUT_STARTING";
constexpr const char* kStarted = "OBS_WEBSOCKET_OUTPUT_STARTED";
constexpr const char* kReconnecting = "OBS_WEBSOCKET_OUTPUT_RECONNECTING";
constexpr const char* kReconnected = "OBS_WEBSOCKET_OUTPUT_RECONNECTED";
constexpr const char* kStopping = "OBS_WEBSOCKET_OUTPUT_STOPPING";
constexpr const char* kStopped = "OBS_WEBSOCKET_OUTPUT_STOPPED";

// One step: the states seen (or a fresh connection's outputActive), then the
// ingest and the plan as they are, and the action expected.
struct Step {
  // Fed in order before a single next(), so several entries stand for events that fell between two
  // looks.
  std::vector<std::string> states;
  // Applied before `states`: 0 becomes connected(false), 1 becomes connected(true), and -1 makes
  // no call.
  int connected = -1;  // -1 none, else outputActive of a fresh connection
  bool input = false;
  // Set by hand in each row, not carried over from the last answer. A start followed by a row with
  // false therefore plays a start that failed or a stop made from the panel.
  bool armed = false;
  // Rows may leave off trailing fields: {{}, 0} is a fresh connection with the output stopped, no
  // ingest and nothing armed, expecting no action and no hold.
  FollowAction expect = FollowAction::none;
  // Ignored when `expect` is start, since the check then requires held() to be true whatever
  // stands here.
  bool held = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const FollowAction none = FollowAction::none;
const FollowAction start = FollowAction::start;
const FollowAction stop = FollowAction::stop;

// Each inner row reads states, connected, input, armed, expect, held. Steps of a case build on one
// another, because a start already answered is remembered until OBS's output stops; a row moved or
// removed changes what the later ones mean.
const std::vector<Case> kCases = {
    {"start waits for the ingest, then arms once",
     {{{}, 0, false, false, none},
      {{kStarting, kStarted}, -1, false, false, none},
      {{}, -1, true, false, start, true},
      {{}, -1, true, true, none, true}}},
    {"the ingest first, then OBS's start",
     {{{}, 0, true, false, none},
      {{kStarting}, -1, true, false, none},
      {{kStarted}, -1, true, false, start, true}}},
    {"an ingest alone arms nothing",
     {{{}, 0, true, false, none},
      {{}, -1, true, false, none},
      {{kStarting}, -1, true, false, none}}},
    {"OBS's stop disarms",
     {{{}, 0},
      {{kStarted}, -1, true, false, start, true},
      {{kStopping, kStopped}, -1, false, true, stop}}},
    {"a stop with nothing armed does nothing",
     {{{}, 0}, {{kStarted, kStopping, kStopped}, -1, false, false, none}}},
    {"a reconnect is neither a stop nor a start",
     {{{}, 0},
      {{kStarted}, -1, true, false, start, true},
      {{kReconnecting}, -1, false, true, none, true},
      {{kReconnecting, kReconnected}, -1, true, true, none, true}}},
    {"the panel wins: its stop holds until OBS stops and starts again",
     {{{}, 0},
      {{kStarted}, -1, true, false, start, true},
      {{}, -1, true, false, none, true},  // stopped from the panel
      {{kReconnecting, kReconnected}, -1, true, false, none, true},
      {{kStopping, kStopped}, -1, false, false, none},
      {{kStarting, kStarted}, -1, true, false, start, true}}},
    {"a failed start is not retried",
     {{{}, 0}, {{kStarted}, -1, true, false, start, true}, {{}, -1, true, false, none, true}}},
    {"armed from the panel before OBS started: nothing to add, OBS's stop still disarms",
     {{{}, 0},
      {{kStarting, kStarted}, -1, true, true, none, true},
      {{kStopped}, -1, false, true, stop}}},
    {"an output already running when first seen arms nothing",
     {{{}, 1, true, false, none, true}, {{kReconnected}, -1, true, false, none, true}}},
    {"a new connection keeps a start still to be followed",
     {{{}, 0}, {{kStarted}, -1, false, false, none}, {{}, 1, true, false, start, true}}},
    {"a new connection finding the output stopped disarms",
     {{{}, 0}, {{kStarted}, -1, true, false, start, true}, {{}, 0, false, true, stop}}},
    {"stop and start between two looks: the stop first, then the start",
     {{{}, 0},
      {{kStarted}, -1, true, false, start, true},
      {{kStopped, kStarting, kStarted}, -1, true, true, stop, false}}},
};

TEST(FollowRules, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // New for each case, so a hold left by one case cannot reach the next.
    FollowRules rules;
    int n = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(n++);
      // The connection comes first, then the states, as if they had arrived over it.
      if (step.connected >= 0) rules.connected(step.connected == 1);
      for (const auto& s : step.states) rules.output(s);
      EXPECT_EQ(rules.next(step.input, step.armed), step.expect);
      // Nothing more until something new is seen.
      if (step.expect == none) {
        // Asked only after none. After a stop a second call may rightly give another action, which
        // StopThenStartActsTwice covers.
        EXPECT_EQ(rules.next(step.input, step.armed), none);
      }
      // held() is read after next(), so a step that answers start must already show the hold.
      EXPECT_EQ(rules.held(), step.expect == start || step.held);
    }
  }
}

// Plays a stop and a start that both came between two calls: neither may swallow the other, and
// they come out one per call.
TEST(FollowRules, StopThenStartActsTwice) {
  FollowRules rules;
  rules.connected(false);
  rules.output(kStarted);
  ASSERT_EQ(rules.next(true, false), start);
  rules.output(kStopped);
  rules.output(kStarted);
  EXPECT_EQ(rules.next(true, true), stop);
  // The ingest is unchanged and only `armed` has gone false, so this start comes from the STARTED
  // kept since before the stop.
  EXPECT_EQ(rules.next(true, false), start);  // after the stop took effect
  EXPECT_EQ(rules.next(true, true), none);
}

}  // namespace
