// The window's call messages: only the right token is answered at all, a
// malformed call from the page is the IPC layer's rejection, and replies carry
// results and rejection texts unchanged.
#include <gtest/gtest.h>

#include "shell/page_ipc.hpp"
#include "shell/token.hpp"

namespace {

using core::Json;

// Made once per run and shared by the tests below, so expected values are built from it and not
// from a literal.
const std::string kToken = shell::make_token();

std::string message(const Json& fields) {
  return fields.dump();
}

// Works on a copy, so one `call` serves several cases. `token` is Json and not a string so that a
// case can pass a number.
Json with_token(const Json& call, const Json& token) {
  Json m = call;
  m["token"] = token;
  return m;
}

// Each case must give an empty result, not a rejection. The wrong token is as long as the real
// one, so comparing lengths alone would not pass; the shorter one lacks just its first character.
TEST(PageCall, OnlyTheRightTokenIsAnswered) {
  const Json call{{"name", "status"}, {"args", Json::object()}};
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no token", message(call)},
      {"wrong token", message(with_token(call, std::string(kToken.size(), 'A')))},
      {"shorter token", message(with_token(call, kToken.substr(1)))},
      {"token of another type", message(with_token(call, 7))},
      {"not JSON", "status"},
      {"not an object", "[\"status\"]"},
  };
  for (const auto& c : cases) EXPECT_FALSE(shell::read_call(c.text, kToken)) << c.what;
}

TEST(PageCall, TheRightTokenGetsTheCallOrItsRejection) {
  auto ok = shell::read_call(
      message({{"token", kToken}, {"name", "plan"}, {"args", {{"single", true}}}}), kToken);
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "plan");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(ok->args, (Json{{"single", true}}));

  // The token is right in all four, so each must be answered: name missing, name a number, args an
  // array, args missing.
  for (const Json& bad : {Json{{"token", kToken}, {"args", Json::object()}},
                          Json{{"token", kToken}, {"name", 3}, {"args", Json::object()}},
                          Json{{"token", kToken}, {"name", "status"}, {"args", Json::array()}},
                          Json{{"token", kToken}, {"name", "status"}}}) {
    auto rejected = shell::read_call(message(bad), kToken);
    ASSERT_TRUE(rejected) << bad.dump();
    // An empty name marks a rejection, with a string in place of the args object; its wording is
    // not checked.
    EXPECT_TRUE(rejected->name.empty());
    EXPECT_TRUE(rejected->args.is_string());
  }
}

TEST(PageCall, RepliesCarryResultsAndTexts) {
  EXPECT_EQ(Json::parse(shell::reply_text({core::Outcome::Kind::ok, Json{{"rtmp", true}}, {}})),
            (Json{{"ok", {{"rtmp", true}}}}));
  // A null result still has its "ok" key, which tells success without a value from an error.
  EXPECT_EQ(Json::parse(shell::reply_text({core::Outcome::Kind::ok, nullptr, {}})),
            (Json{{"ok", nullptr}}));
  // Codes and rejection texts both travel under "err", so the page sees no difference in kind.
  EXPECT_EQ(Json::parse(shell::reply_text({core::Outcome::Kind::code, nullptr, "STALE"})),
            (Json{{"err", "STALE"}}));
  EXPECT_EQ(Json::parse(
                shell::reply_text({core::Outcome::Kind::rejected, nullptr, "unknown command `x`"})),
            (Json{{"err", "unknown command `x`"}}));
}

// Searches the script's text without running it, so even a change of spacing in these fragments
// fails the test.
TEST(PageCall, TheScriptHoldsTheTokenAndDefinesInvokeOnce) {
  const std::string script = shell::invoke_script(kToken);
  EXPECT_NE(script.find('"' + kToken + '"'), std::string::npos);
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);  // main frame only
  EXPECT_NE(script.find("handlers.relaydeck"), std::string::npos);
  EXPECT_NE(script.find("configurable: false"), std::string::npos);
}

}  // namespace
