// Which snapshots make the window ask before closing: destinations on air
// (armed, receiving, a port "En directo", late reports included), nothing else.
#include <gtest/gtest.h>

#include "shell/sending.hpp"

namespace {

using Json = nlohmann::json;

// A port counts only if the snapshot is armed, has input and the port's state is "En directo":
// with port 1 live and port 4 "Conectando" the answer is 1. Clearing either flag gives 0 even with
// a live port.
TEST(SendingOutputs, CountsLivePortsWhileArmedAndReceiving) {
  const Json live = Json::parse(R"({"state":"En directo","at":10000})");
  // In its case `now` is 10000, so this report is 3600 behind and must still count as 1; the age
  // of a report does not take a port off air.
  const Json late = Json::parse(R"({"state":"En directo","at":6400})");
  const Json connecting = Json::parse(R"({"state":"Conectando","at":10000})");
  struct Case {
    const char* name;
    Json snapshot;
    unsigned sending;
  } cases[] = {
      {"two live",
       {{"armed", true}, {"input", true}, {"now", 10100}, {"ports", {{"1", live}, {"4", live}}}},
       2},
      {"one live, one connecting",
       {{"armed", true},
        {"input", true},
        {"now", 10100},
        {"ports", {{"1", live}, {"4", connecting}}}},
       1},
      {"late report",
       {{"armed", true}, {"input", true}, {"now", 10000}, {"ports", {{"1", late}}}},
       1},
      {"not armed",
       {{"armed", false}, {"input", true}, {"now", 10100}, {"ports", {{"1", live}}}},
       0},
      {"no input",
       {{"armed", true}, {"input", false}, {"now", 10100}, {"ports", {{"1", live}}}},
       0},
      {"armed, nothing yet", {{"armed", true}, {"input", true}, {"ports", Json::object()}}, 0},
      {"not an object", Json::array(), 0},
      {"ports malformed", {{"armed", true}, {"input", true}, {"ports", "x"}}, 0},
  };
  // The last cases have no `now`, or the wrong type for the snapshot or its ports; they must give
  // 0 and not throw.
  for (const auto& c : cases) EXPECT_EQ(shell::sending_outputs(c.snapshot), c.sending) << c.name;
}

}  // namespace
