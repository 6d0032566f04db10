// The URL rules, one row per rule and per place where the URL parser differs
// from the WHATWG syntax the rules are stated in.
#include <gtest/gtest.h>

#include "platforms/destination.hpp"
#include "platforms/text.hpp"

namespace {

struct Row {
  const char* url;
  bool ok;
  const char* host = "";
  int port = -1;  // -1: none
  const char* path = "";
};

const Row kRows[] = {
    {"rtmps://live.example.com/app", true, "live.example.com", -1, "/app"},
    {"rtmps://live.example.com/app/sub", true, "live.example.com", -1, "/app/sub"},
    // scheme: lower-cased before the comparison, exactly "rtmps"
    {"RTMPS://live.example.com/app", true, "live.example.com", -1, "/app"},
    {"RtMpS://live.example.com/app", true, "live.example.com", -1, "/app"},
    {"rtmp://live.example.com/app", false},
    {"https://live.example.com/app", false},
    {"rtmpss://live.example.com/app", false},
    // port: none or 443
    {"rtmps://live.example.com:443/app", true, "live.example.com", 443, "/app"},
    {"rtmps://live.example.com:0443/app", true, "live.example.com", 443, "/app"},
    {"rtmps://live.example.com:/app", true, "live.example.com", -1, "/app"},
    {"rtmps://live.example.com:1935/app", false},
    {"rtmps://live.example.com:80/app", false},
    {"rtmps://live.example.com:65979/app", false},
    {"rtmps://live.example.com:99999/app", false},
    // Not a port at all: the parser below reads an empty port and a path
    // without its leading "/" (found by fuzzing).
    {"rtmps://live.exam:ple.com///", false},
    {"rtmps://live.example.com:app", false},
    // query and fragment, even empty
    {"rtmps://live.example.com/app?", false},
    {"rtmps://live.example.com/app?x=1", false},
    {"rtmps://live.example.com/app#", false},
    {"rtmps://live.example.com/app#top", false},
    // user information, even an empty "@"
    {"rtmps://user@live.example.com/app", false},
    {"rtmps://user:pw@live.example.com/app", false},
    {"rtmps://:pw@live.example.com/app", false},
    {"rtmps://@live.example.com/app", false},
    {"rtmps://:@live.example.com/app", false},
    // host: present, not a bracketed IPv6 (or future) literal
    {"rtmps://[::1]/app", false},
    {"rtmps://[2001:db8::1]:443/app", false},
    {"rtmps://[v1.abc]/app", false},
    {"rtmps://127.0.0.1/app", true, "127.0.0.1", -1, "/app"},
    {"rtmps:///app", false},
    {"rtmps:/app", false},
    {"rtmps:app", false},
    // path: something left after removing the slashes at both ends
    {"rtmps://live.example.com", false},
    {"rtmps://live.example.com/", false},
    {"rtmps://live.example.com///", false},
    {"rtmps://live.example.com:443/", false},
    {"rtmps://live.example.com/live///", true, "live.example.com", -1, "/live///"},
    {"rtmps://live.example.com//live", true, "live.example.com", -1, "//live"},
    // WHATWG input clean-up: C0 controls and spaces at the ends, tabs and newlines anywhere
    {"  rtmps://live.example.com/app\t ", true, "live.example.com", -1, "/app"},
    {"rtmps://live.exa\nmple.com/a\tpp", true, "live.example.com", -1, "/app"},
    // not a URL at all
    {"", false},
    {"live.example.com/app", false},
    {"rtmps://live example.com/app", false},
};

TEST(Parse, EveryRuleRow) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.url);
    auto parsed = platforms::parse(row.url);
    ASSERT_EQ(parsed.ok(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(parsed.error(), "URL");
      continue;
    }
    EXPECT_EQ(parsed->host, row.host);
    if (row.port < 0) {
      EXPECT_FALSE(parsed->port.has_value());
    } else {
      ASSERT_TRUE(parsed->port.has_value());
      EXPECT_EQ(*parsed->port, row.port);
    }
    EXPECT_EQ(parsed->path, row.path);
  }
}

TEST(TrimUnicode, RemovesWhiteSpaceOfEveryKindAtTheEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\f key \t", "key"},
      {"\u00a0\u3000\u2003key\u2028\u205f\u0085", "key"},
      {"\u1680a b\u202f", "a b"},
      {"a\u00a0b", "a\u00a0b"},
      {"\u200bkey", "\u200bkey"},  // zero-width space is not White_Space
      {"\xff key \xfe", "\xff key \xfe"},
      {" \xc3\xa9 ", "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(platforms::trim_unicode(c.in), c.out) << c.in;
}

}  // namespace
