// The depth guard in front of every peer's JSON: brackets are counted only
// outside strings, and anything deeper than the limit is refused unparsed.
#include <gtest/gtest.h>

#include <string>

#include "core/peer_json.hpp"

namespace {

// Builds balanced brackets around the given text: a depth of 3 with "1" gives [[[1]]].
std::string nested(std::size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// The limit applies to the deepest point, not to the number of brackets: the siblings case opens
// four pairs but reaches only 3, while the mixed case goes object, object, array, object and
// reaches 4. In the string cases, a misread escape would end the string too early or too late and
// so change the count.
TEST(NestsWithin, Table) {
  struct Case {
    std::string name, text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"scalar", "17", 0, true},
      {"one array", "[]", 1, true},
      {"one object too deep for 0", "{}", 0, false},
      {"at the limit", nested(64), 64, true},
      {"one past the limit", nested(65), 64, false},
      {"siblings do not add up", "[[],[],{\"a\":[]}]", 3, true},
      {"objects and arrays mixed", R"({"a":{"b":[{"c":1}]}})", 3, false},
      {"brackets inside a string", R"(["[[[[{{{{"])", 1, true},
      {"escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
      {"escaped backslash closes it", R"(["\\",[[]]])", 2, false},
      {"closing brackets in a string", R"([["]]]]"],[]])", 2, true},
      {"200 000 deep", nested(200000), 64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::nests_within(c.text, c.limit), c.within);
  }
}

// 64 levels still parse, to the same value as the plain parser gives, and 65 are refused. Text
// that is too deep, malformed or empty gives a discarded value alike, so callers need a single
// check.
TEST(ParsePeerJson, RefusesDeepTextAndParsesTheRest) {
  EXPECT_EQ(core::parse_peer_json(R"({"items":[{"id":"a"}]})")["items"][0]["id"], "a");
  EXPECT_EQ(core::parse_peer_json(nested(64, "1")), nlohmann::json::parse(nested(64, "1")));
  for (std::size_t depth : {65, 100, 30000, 200000}) {
    SCOPED_TRACE(depth);
    EXPECT_TRUE(core::parse_peer_json(nested(depth)).is_discarded());
  }
  EXPECT_TRUE(core::parse_peer_json("{\"a\":").is_discarded());  // not JSON
  EXPECT_TRUE(core::parse_peer_json("").is_discarded());
}

}  // namespace
