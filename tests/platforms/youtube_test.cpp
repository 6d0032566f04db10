// YouTube events and `yt_select` against the YouTube Data API fake.
#include <gtest/gtest.h>

#include "accounts_support.hpp"
#include "core/context.hpp"
#include "core/status.hpp"
#include "fake_platforms.hpp"
#include "platforms/accounts.hpp"
#include "platforms/google_token.hpp"
#include "platforms/youtube.hpp"

namespace {

using namespace accounts_test;
using fake_platforms::Json;

const std::string kIngest = "rtmps://a.rtmps.youtube.com/live2";

// Runs the YouTube commands against the fake, with a hand-typed pair already in the vault. A test
// proves that a failed command wrote nothing by comparing stored() with before.
class YouTube : public ::testing::Test {
 protected:
  // Declared ahead of fake, which works in this directory, so the directory is destroyed after it.
  TempDir dir{"youtube"};
  fake_platforms::FakePlatforms fake{dir / "fake"};
  std::shared_ptr<vault::MemoryStore> store = fresh_vault();
  // A fresh status document and CHANGE permit per test; outlives the runtime.
  core::Context context;
  core::Runtime runtime{2};
  // Serialised in the same form as the stored record, an [address, key] array, so plain string
  // equality is enough.
  const std::string before =
      Json::array({"rtmps://a.rtmps.youtube.com/live2", "typed-by-hand"}).dump();

  // SelectFailureTable also calls this before each row, so it puts back everything a row may
  // replace: the vault record, the armed flag and both lists. It leaves overrides and
  // streams_next_page alone.
  void SetUp() override {
    ASSERT_TRUE(vault::save("youtube", before));
    context.STATE.set("armed", false);
    fake.with([](auto& a) {
      // The upcoming broadcast stands before the active one, so an active-first answer cannot come
      // from this order. The last two cover both forms of an unbound broadcast, a null stream id
      // and an empty one.
      a.broadcasts = {
          {"vid-up", "Ensayo", "upcoming", "stream-up", "private", "2027-01-03T18:00:00Z"},
          {"vid-live", "En el aire", "active", "stream-live", "public", "2027-01-01T20:00:00Z"},
          {"vid-unbound", "Sin señal", "upcoming", nullptr},
          {"vid-empty", "Vacía", "upcoming", ""}};
      a.streams = {{"stream-live", "Principal", "key-live-1111", kIngest, "active"},
                   {"stream-up", "Ensayo", "key-up-2222", kIngest, "inactive"}};
    });
  }
  void sign_in() { ASSERT_TRUE(platforms::store_google_token(fake.issue_google_token())); }
  core::Answer select(std::string video) {
    core::YtSelectArgs args{std::move(video)};
    return run(runtime, platforms::yt_select_command(context, std::move(args)));
  }
  // A failed read returns its error code, which differs from before and so fails the comparison.
  std::string stored() {
    auto v = vault::get("youtube");
    return v ? *v : v.error();
  }
};

// First in this process: no sign-in has happened yet.
TEST_F(YouTube, SelectBeforeAnySignInIsAuthWithoutARequest) {
  auto a = select("vid-live");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "AUTH");
  // An empty request log shows that AUTH was decided locally, before anything was sent.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(stored() == before);  // keys are never printed
}

TEST_F(YouTube, EventsListActiveFirstAndSkipUnboundBroadcasts) {
  sign_in();
  auto events = run(runtime, platforms::yt_events(fake.google_token()));
  ASSERT_TRUE(events) << events.error();
  // The id of an event is the bound stream's and video carries the broadcast's own. Of four
  // broadcasts two remain, as vid-unbound and vid-empty have no stream to send to.
  EXPECT_EQ(*events, Json::array({{{"id", "stream-live"},
                                   {"title", "En el aire"},
                                   {"time", "2027-01-01T20:00:00Z"},
                                   {"state", "active"},
                                   {"privacy", "public"},
                                   {"video", "vid-live"}},
                                  {{"id", "stream-up"},
                                   {"title", "Ensayo"},
                                   {"time", "2027-01-03T18:00:00Z"},
                                   {"state", "upcoming"},
                                   {"privacy", "private"},
                                   {"video", "vid-up"}}}));
  auto listed = fake.requests_to("www.googleapis.com", "/youtube/v3/liveBroadcasts");
  // One listing per state, active first, which matches the order of the events above.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(
      listed[0].target,
      "/youtube/v3/"
      "liveBroadcasts?part=snippet,contentDetails,status&broadcastType=all&broadcastStatus=active&"
      "maxResults=50");
  EXPECT_EQ(listed[1].target,
            "/youtube/v3/"
            "liveBroadcasts?part=snippet,contentDetails,status&broadcastType=all&broadcastStatus="
            "upcoming&"
            "maxResults=50");
  for (auto& r : listed) EXPECT_TRUE(r.authorization == "Bearer " + fake.google_token());
}

TEST_F(YouTube, EventWithoutTitleKeepsNull) {
  sign_in();
  // Only the title is null; the bound stream "s" keeps the broadcast in the list.
  fake.with([](auto& a) { a.broadcasts = {{"v", nullptr, "upcoming", "s"}}; });
  auto events = run(runtime, platforms::yt_events(fake.google_token()));
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_TRUE((*events)[0]["title"].is_null());
}

TEST_F(YouTube, SelectStoresTheBoundStreamAndReturnsTheListedEvent) {
  sign_in();
  auto a = select("vid-up");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, (Json{{"id", "stream-up"},
                      {"title", "Ensayo"},
                      {"time", "2027-01-03T18:00:00Z"},
                      {"state", "upcoming"},
                      {"privacy", "private"},
                      {"video", "vid-up"}}));
  // The typed pair is replaced by the address and key of stream-up, the stream bound to vid-up,
  // and not by those of the active stream.
  EXPECT_TRUE(stored() == Json::array({kIngest, "key-up-2222"}).dump());  // keys are never printed
  auto looked_up = fake.requests_to("www.googleapis.com", "/youtube/v3/liveStreams");
  // Exactly one lookup, by the bound id, rather than a listing of all streams.
  ASSERT_EQ(looked_up.size(), 1u);
  EXPECT_EQ(looked_up[0].target, "/youtube/v3/liveStreams?part=status,cdn&id=stream-up");
  // The permit must be free again after success, or the next change would be STALE.
  EXPECT_FALSE(context.CHANGE.taken());
}

// Each row breaks one thing in the fake and names the code that select must return. CHOOSE means
// that the lookup did not give exactly one stream on a single page; NO_STREAM means there is no
// usable broadcast, or that its one stream lacks a key or an address.
TEST_F(YouTube, SelectFailureTable) {
  struct Row {
    const char* name;
    std::string video;
    std::function<void(fake_platforms::Account&)> setup;
    std::string code;
  };
  const std::vector<Row> rows{
      {"video no longer listed", "vid-gone", [](auto&) {}, "NO_STREAM"},
      {"unbound broadcast", "vid-unbound", [](auto&) {}, "NO_STREAM"},
      {"two streams", "vid-up",
       [](auto& a) {
         // Reuses the id stream-up, so a lookup by that id finds two entries.
         a.streams.push_back({"stream-up", "Copia", "k", kIngest});
       },
       "CHOOSE"},
      {"paged stream list", "vid-up", [](auto& a) { a.streams_next_page = true; }, "CHOOSE"},
      {"stream gone", "vid-up", [](auto& a) { a.streams = {}; }, "CHOOSE"},
      {"stream without a name", "vid-up",
       [](auto& a) {
         a.streams = {{"stream-up", "E", "", kIngest}};
       },
       "NO_STREAM"},
      {"stream without an address", "vid-up",
       [](auto& a) {
         a.streams = {{"stream-up", "E", "k", ""}};
       },
       "NO_STREAM"},
      {"ingest nobody answers", "vid-up",
       [](auto& a) {
         // A well-formed address with no listener behind it, so it passes the URL rules and fails
         // in the reachability check.
         a.streams = {{"stream-up", "E", "k", "rtmps://localhost/live2"}};
       },
       "TCP"},
      {"plain RTMP ingest", "vid-up",
       [](auto& a) {
         // The host is the one that works elsewhere; the scheme alone makes this URL.
         a.streams = {{"stream-up", "E", "k", "rtmp://a.rtmps.youtube.com/live2"}};
       },
       "URL"},
      {"broadcast items not an array", "vid-up",
       [](auto& a) {
         // A successful status with an unusable body counts as an API failure, not as an empty
         // list, which would give NO_STREAM.
         a.overrides["www.googleapis.com /youtube/v3/liveBroadcasts"] = {200, R"({"items":null})"};
       },
       "API"},
      {"expired token", "vid-up",
       [](auto& a) {
         // A rejected token is API as well; AUTH is what select returns when nobody has signed in.
         a.overrides["www.googleapis.com /youtube/v3/liveBroadcasts"] = {
             401, R"({"error":{"code":401}})"};
       },
       "API"},
  };
  // One sign-in serves all rows: none expects AUTH, so it has to last through the resets in the
  // loop.
  sign_in();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The framework runs SetUp once per test, so each further row needs this call to start from
    // the default lists and the typed pair.
    SetUp();
    fake.with(row.setup);
    auto a = select(row.video);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), row.code);
    EXPECT_TRUE(stored() == before);  // keys are never printed
    // Clears what SetUp does not: without it, streams_next_page from the paged row would turn
    // later rows into CHOOSE, and an override would keep answering.
    fake.with([](auto& acc) { acc = fake_platforms::Account{}; });
  }
}

TEST_F(YouTube, ArmedIsStaleAfterTheLookupAndTheCheckAndWritesNothing) {
  sign_in();
  // Armed is set before the command starts, yet the lookup and the TLS connection asserted below
  // still happen, so the flag is judged after them and just before the write.
  context.STATE.set("armed", true);
  auto a = select("vid-live");
  context.STATE.set("armed", false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "STALE");
  EXPECT_EQ(fake.requests_to("www.googleapis.com", "/youtube/v3/liveStreams").size(), 1u);
  // The server side of the handshake may finish just after the client side.
  EXPECT_TRUE(test_support::eventually(
      [&] { return fake.tls_connections("a.rtmps.youtube.com") == 1; }, 5s));
  EXPECT_TRUE(stored() == before);  // keys are never printed
  EXPECT_FALSE(context.CHANGE.taken());
}

TEST_F(YouTube, HeldChangePermitIsStaleAtOnce) {
  sign_in();
  auto permit = context.CHANGE.try_take();
  ASSERT_TRUE(permit);
  auto pending =
      start(runtime, platforms::yt_select_command(context, core::YtSelectArgs{"vid-live"}));
  // This test holds the permit until the end, so a command that queued for it would never finish;
  // the time limit turns that into a failure instead of a hang.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "waited for the permit";
  auto a = pending.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "STALE");
  EXPECT_TRUE(stored() == before);  // keys are never printed
  permit.reset();
}

TEST_F(YouTube, VaultFailureIsTheVaultCodeAndReleasesThePermit) {
  sign_in();
  // Only writes fail, so stored() can still read the record back afterwards.
  store->fail_all(vault::MemoryStore::Op::write, true);
  auto a = select("vid-live");
  store->fail_all(vault::MemoryStore::Op::write, false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "VAULT");
  // The error path must give the permit back too; a permit left taken would make every later
  // select STALE.
  EXPECT_FALSE(context.CHANGE.taken());
  EXPECT_TRUE(stored() == before);  // keys are never printed
}

}  // namespace
