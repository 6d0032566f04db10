// Pure pieces of OBS control: the authentication hash, the local-target
// check, the byte-rate arithmetic and the TrackIndex text.
#include <gtest/gtest.h>

#include <limits>

#include "obs_client/obs_client.hpp"
#include "obs_client/rate.hpp"
#include "obs_client/track_text.hpp"

namespace {

using obs_client::Json;
using namespace std::chrono_literals;

// Expected values computed independently with
//   printf %s TEXT | openssl dgst -sha256 -binary | base64
TEST(Hash, KnownVectors) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"pwsalt", "/lAC46G6SKmC98Mf7HIGXRtFFUfOIpCnZrpHe/7DIYI="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(obs_client::hash(c.text), c.digest) << c.text;
    // A SHA-256 digest has 32 bytes, and Base64 turns each started group of three into four
    // characters: 11 groups make 44, padding included.
    EXPECT_EQ(obs_client::hash(c.text).size(), 44u);
  }
}

// The obs-websocket 5 scheme with OBS's recorded salt and challenge:
// secret = hash(password + salt), authentication = hash(secret + challenge).
TEST(Hash, SaltAfterPasswordChallengeAfterSecret) {
  const std::string password = "hunter2";
  const std::string salt = "LSLvx9fD+EeBnPA9BTrDqtgDS5cuhaoMhZLq7X17Xww=";
  const std::string challenge = "Wqgr8z3kpXOWbKSigYoIiVBAB2gZA3wi0uSivzdoIGw=";
  // The secret is the Base64 text that hash returns, and the challenge is appended to that text,
  // not to the raw digest bytes.
  const std::string secret = obs_client::hash(password + salt);
  EXPECT_EQ(secret, "urSyNdodJSajgWSIWZZ4HOq0qzdbLsf0eGfoW+iZWHU=");
  EXPECT_EQ(obs_client::hash(secret + challenge), "9bQ0lN+E8m32gJG0HRc29+VRYZuaPcq3g6dYJ7kZUzw=");
  // Either order swapped gives another string, which OBS refuses.
  EXPECT_EQ(obs_client::hash(obs_client::hash(salt + password) + challenge),
            "4ZSlpe2gxi7zwsGsdzkaIRUyw8xRiBoeXNr1t59/kCg=");
  EXPECT_EQ(obs_client::hash(challenge + secret), "w0DlGrkut9j3LpP75yzE1T3sJAQ5q3y5R4tSO4v69Ee=");
}

// The server is compared as exact text, so a trailing slash or another name for the same machine
// does not match. Malformed settings must give false and not throw, because they come from a reply
// that may lack fields or hold other types.
TEST(LocalTarget, Table) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // Takes Json and not strings, so that a row can pass a key of the wrong type, such as the number
  // 5.
  auto settings = [](Json type, Json server, Json k) {
    return Json{{"streamServiceType", type},
                {"streamServiceSettings", {{"server", server}, {"key", k}, {"use_auth", false}, {"bwtest", false}}}};
  };
  struct Case {
    const char* name;
    Json settings;
    // The key to match against. Equality is not enough: an empty key on both sides is still no
    // match.
    std::string key;
    bool expected;
  } cases[] = {
      {"the local ingest", settings("rtmp_custom", "rtmp://127.0.0.1:1935/live", key), key, true},
      {"trailing slash", settings("rtmp_custom", "rtmp://127.0.0.1:1935/live/", key), key, false},
      {"another address", settings("rtmp_custom", "rtmp://localhost:1935/live", key), key, false},
      {"a platform service", settings("rtmp_common", "rtmp://127.0.0.1:1935/live", key), key, false},
      {"another key", settings("rtmp_custom", "rtmp://127.0.0.1:1935/live", "ffff"), key, false},
      {"key not a string", settings("rtmp_custom", "rtmp://127.0.0.1:1935/live", 5), key, false},
      {"both keys empty", settings("rtmp_custom", "rtmp://127.0.0.1:1935/live", ""), "", false},
      {"no settings object", Json{{"streamServiceType", "rtmp_custom"}}, key, false},
      {"not an object", Json(nullptr), key, false},
      {"type missing", Json{{"streamServiceSettings", {{"server", "rtmp://127.0.0.1:1935/live"}, {"key", key}}}}, key,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(obs_client::local_target(c.settings, c.key), c.expected) << c.name;
}

// The rate is the byte difference times 8, divided by 1000 and by the seconds, with the fraction
// cut off: 1249 bytes in 1 s are 9.992 and give 9, and 1000 bytes in 500 ms give 16. A counter
// that went back gives 0 instead of a huge unsigned difference.
TEST(Rate, Table) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t previous, bytes;
    std::chrono::nanoseconds elapsed;
    // With no time elapsed, zero bytes give 0 and some bytes give the maximum. Results too large
    // for 64 bits also stop at the maximum, since converting such a floating-point value to an
    // integer would be undefined.
    std::uint64_t expected;
  } cases[] = {
      {"125 kB in 1 s", 0, 125000, 1s, 1000},
      {"truncated", 0, 1249, 1s, 9},
      {"nanosecond resolution", 1000, 2000, 500ms, 16},
      {"no change", 500, 500, 1s, 0},
      {"counter went back", 900000, 100, 1s, 0},
      {"no time, no bytes (NaN)", 10, 10, 0ns, 0},
      {"no time, some bytes", 0, 10, 0ns, max},
      {"negative elapsed counts as none", 0, 10, -5s, max},
      {"beyond range saturates", 0, max, 1ns, max},
  };
  for (const auto& c : cases)
    EXPECT_EQ(obs_client::kilobits_per_second(c.previous, c.bytes, c.elapsed), c.expected) << c.name;
}

// A missing field, a wrong type and a status that is no object all read as 0. The largest 64-bit
// value must come through exactly, which a detour through double would not manage.
TEST(Rate, OutputBytesTakesOnlyNonNegativeIntegers) {
  struct Case {
    Json status;
    std::uint64_t expected;
  } cases[] = {
      {{{"outputBytes", 540455}}, 540455},
      {{{"outputBytes", 18446744073709551615ull}}, 18446744073709551615ull},
      {{{"outputBytes", -1}}, 0},
      {{{"outputBytes", 5.5}}, 0},
      {{{"outputBytes", "12"}}, 0},
      {{{"outputActive", true}}, 0},
      {Json(nullptr), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(obs_client::output_bytes(c.status), c.expected) << c.status.dump();
}

// The whole text must be digits after at most one plus sign, so spaces and trailing letters fail.
// The bound here is eight bits, not the track range: "0" and "255" parse, "256" does not, and a
// caller has to check for 1 to 6 itself.
TEST(TrackText, Table) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> expected;
  } cases[] = {
      {"1", 1}, {"6", 6}, {"+3", 3}, {"0", 0}, {"007", 7}, {"255", 255},
      {"256", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1a", std::nullopt}, {"++1", std::nullopt},
      {"99999999999", std::nullopt},
  };
  // The quotes in the message make leading and trailing spaces and the empty text visible when a
  // row fails.
  for (const auto& c : cases) EXPECT_EQ(obs_client::parse_track(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
