// What the platform HTTPS client does with hostile answers: a chunk-size line
// that never ends, and JSON nested far deeper than any platform answers, from
// each platform call that copies values out of its answer.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "accounts_fixture.hpp"
#include "accounts_support.hpp"
#include "fake_platforms.hpp"
#include "platforms/accounts.hpp"
#include "platforms/google_token.hpp"
#include "platforms/https.hpp"
#include "platforms/youtube.hpp"

namespace {

using namespace accounts_test;
using fake_platforms::Json;

// The process's resident set and its peak, from /proc/self/status (KiB).
std::size_t status_kib(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1));
  return 0;
}
// From here on the peak counts from the current resident set.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The deepest nesting a peer may send.
constexpr std::size_t kDepthLimit = 64;

// `levels` arrays around one string.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + "\"T\"" + std::string(levels, ']');
}

class Answers : public AccountsTest {
 protected:
  Answers() : AccountsTest("answers") {}
};

TEST_F(Answers, EndlessChunkLineIsApiAndMemoryStaysSmall) {
  fake.with(
      [](auto& a) { a.endless_chunk_line.insert("www.googleapis.com /youtube/v3/liveStreams"); });
  auto client = platforms::google_http();
  ASSERT_TRUE(client);
  platforms::HttpRequest request{
      false, "www.googleapis.com", "/youtube/v3/liveStreams?part=status", "tok", {}};
  reset_peak();
  const std::size_t before = status_kib("VmRSS");
  const auto began = std::chrono::steady_clock::now();
  auto answer = run(runtime, platforms::api(*client, std::move(request)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  const std::size_t grown_mib = (status_kib("VmHWM") - before) / 1024;
  std::cout << "endless chunk line: " << (answer ? "answered" : answer.error()) << " after "
            << took.count() << " ms, " << fake.endless_sent() / (1024 * 1024)
            << " MiB sent, peak resident set grew by " << grown_mib << " MiB\n";
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "API");
  EXPECT_LT(grown_mib, 48u);
}

// Every platform call whose answer values are copied into a result, with one
// value nested to a total depth of `depth`: up to 64 the call works, deeper
// ones end with the call's own code and the process goes on.
TEST_F(Answers, DeeplyNestedAnswersAreRefusedByEveryPlatformCall) {
  const std::string ingest =
      R"("cdn":{"ingestionInfo":{"rtmpsIngestionAddress":"rtmps://a.rtmps.youtube.com/live2",)"
      R"("streamName":"key-1"}})";
  struct Peer {
    const char* name;
    std::size_t around;  // levels of the answer around the nested value
    std::function<void(fake_platforms::Account&, const std::string&)> answer;
    std::function<core::Answer()> call;
  };
  const std::vector<Peer> peers{
      {"YouTube liveBroadcasts (yt_events)", 4,
       [](auto& a, const std::string& value) {
         a.overrides["www.googleapis.com /youtube/v3/liveBroadcasts"] = {
             200, R"({"items":[{"id":"v","snippet":{"title":)" + value +
                      R"(},"contentDetails":{"boundStreamId":"s"},"status":{}}]})"};
       },
       [&]() -> core::Answer {
         auto events = run(runtime, platforms::yt_events(fake.issue_google_token()));
         if (!events) return events.take_error();
         return *events;
       }},
      {"Google sign-in, liveStreams", 4,
       [&](auto& a, const std::string& value) {
         a.overrides["www.googleapis.com /youtube/v3/liveStreams"] = {
             200, R"({"items":[{"id":"s","snippet":{"title":)" + value +
                      R"(},"status":{"streamStatus":"active"},)" + ingest + "}]}"};
       },
       [&] { return oauth(0, "", account(&fake_platforms::Account::google_secret)); }},
      {"Google sign-in, userinfo", 1,
       [](auto& a, const std::string& value) {
         a.streams = {{"stream-1", "Señal", "key-1"}};
         a.overrides["openidconnect.googleapis.com /v1/userinfo"] = {
             200,
             R"({"email_verified":true,"email":"producer@example.com","picture":)" + value + "}"};
       },
       [&] { return oauth(0, "", account(&fake_platforms::Account::google_secret)); }},
      {"Facebook sign-in, live_videos", 3,
       [](auto& a, const std::string& value) {
         a.pages = {{"104857600123", "EAAPageToken", {}}};
         a.overrides["graph.facebook.com /v23.0/104857600123/live_videos"] = {
             200,
             R"({"data":[{"id":"1","title":)" + value +
                 R"(,"status":"LIVE","secure_stream_url":"rtmps://live-api-s.facebook.com:443/rtmp/FB-1-0-Key"}]})"};
       },
       [&] {
         return oauth(1, account(&fake_platforms::Account::facebook_app),
                      account(&fake_platforms::Account::facebook_secret));
       }},
  };
  std::ostringstream table;
  for (const auto& peer : peers) {
    for (std::size_t depth : {64, 100, 30000, 200000}) {
      SCOPED_TRACE(std::string(peer.name) + " " + std::to_string(depth));
      store = fresh_vault();
      fake.with([&](auto& a) {
        a = fake_platforms::Account{};
        peer.answer(a, nested(depth - peer.around));
      });
      auto answer = peer.call();
      table << peer.name << " | depth " << depth << " | " << (answer ? "answered" : answer.error())
            << "\n";
      if (depth <= kDepthLimit) {
        EXPECT_TRUE(answer) << answer.error();
      } else {
        EXPECT_EQ(answer ? "answered" : answer.error(), "API");
      }
    }
  }
  std::cout << table.str();
}

}  // namespace
