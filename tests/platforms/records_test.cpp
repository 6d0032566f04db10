// Destination records and the checks of `configure` that come before any
// network traffic, over an in-memory credential store.
#include <chrono>
#include <map>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "platforms/destination.hpp"
#include "platforms/stored.hpp"
#include "platforms/record.hpp"
#include "run_task.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

using core::Json;

// Gives each test its own credential store and status document. The store is kept in `store_` so
// that a test can make its reads fail.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<vault::MemoryStore>();
    // The vault functions take no store argument, so the installed one must be replaced before
    // each test or records would carry over.
    vault::install(store_);
  }

  core::Answer configure(unsigned i, std::string url, std::string key,
                         platforms::ObsConfigure obs = nullptr) {
    if (!obs)
      obs = [](std::string) -> core::Task<core::Status> {
        // ADD_FAILURE and not an ASSERT macro, because those contain a plain `return`, which a
        // coroutine does not allow.
        ADD_FAILURE() << "OBS contacted";
        co_return core::Status{};
      };
    return test_support::run(platforms::configure_command(
        context_, core::ConfigureArgs{i, std::move(url), std::move(key)}, obs));
  }

  std::shared_ptr<vault::MemoryStore> store_;
  // A fresh status document per test: the listener starts down ("rtmp" false).
  core::Context context_;
};

// A missing record is "EMPTY", an index without a record (8 is OBS, 9 does not exist) is "ID", and
// anything but an array of exactly two strings is "VAULT".
TEST_F(Records, LoadReadsTwoStringRecordsOnly) {
  EXPECT_EQ(platforms::load(0).error(), "EMPTY");
  EXPECT_EQ(platforms::load(8).error(), "ID");
  EXPECT_EQ(platforms::load(9).error(), "ID");

  struct Case {
    const char* record;
    const char* text;
    const char* code;  // nullptr: loads
  } cases[] = {
      {"youtube", R"(["rtmps://a.example/live2","k\"ey"])", nullptr},
      {"custom", R"(["rtmps://b.example/app","k","extra"])", "VAULT"},
      {"twitch", R"(["rtmps://b.example/app"])", "VAULT"},
      {"kick", R"(["rtmps://b.example/app",7])", "VAULT"},
      {"vimeo", R"({"url":"rtmps://b.example/app","key":"k"})", "VAULT"},
      {"tiktok", "not json", "VAULT"},
  };
  // `vault::save` takes the record name and `platforms::load` the index; this table joins the two
  // for the records used above.
  const std::map<std::string, unsigned> index{{"youtube", 0}, {"tiktok", 3}, {"twitch", 4},
                                              {"kick", 5},    {"vimeo", 6},  {"custom", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_TRUE(vault::save(c.record, c.text));
    auto loaded = platforms::load(index.at(c.record));
    if (c.code) {
      EXPECT_EQ(loaded.error(), c.code);
    } else {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->first, "rtmps://a.example/live2");
      // The escaped quote in the JSON text comes back as a plain quote in the key.
      EXPECT_EQ(loaded->second, "k\"ey");
    }
  }
}

// The result is an object with the index as a string key, so a destination without a readable
// record is simply absent.
TEST_F(Records, StoredServersAreTheUrlsOnly) {
  EXPECT_EQ(platforms::stored_servers(), Json::object());
  ASSERT_TRUE(platforms::store_record(1, "rtmps://a.example/rtmp", "fb-key-1"));
  ASSERT_TRUE(platforms::store_record(7, "rtmps://own.example/app", "own-key-7"));
  ASSERT_TRUE(vault::save("twitch", "not json"));  // unreadable: left out
  const Json servers = platforms::stored_servers();
  EXPECT_EQ(servers, (Json{{"1", "rtmps://a.example/rtmp"}, {"7", "rtmps://own.example/app"}}));
  // Searches the whole serialized text, so a stream key would be found wherever it had slipped in.
  const std::string text = servers.dump();
  EXPECT_EQ(text.find("fb-key-1"), std::string::npos);
  EXPECT_EQ(text.find("own-key-7"), std::string::npos);
}

TEST_F(Records, LoadPassesStoreFailuresOnAsVault) {
  ASSERT_TRUE(vault::save("facebook", R"(["rtmps://a.example/rtmp","k"])"));
  // The record itself is valid, so "VAULT" can only come from the failing read. It must not turn
  // into "EMPTY", which would look like a destination never configured.
  store_->fail_all(vault::MemoryStore::Op::read, true);
  EXPECT_EQ(platforms::load(1).error(), "VAULT");
}

TEST_F(Records, BlankKeyIsEmptyBeforeTheUrlIsLookedAt) {
  // 8 is the OBS password, 9 and 40 do not exist: the blank check comes before the index is looked
  // at too.
  for (unsigned i : {0u, 7u, 8u, 9u, 40u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(configure(i, "not a url", "").error(), "EMPTY");
    // Space, tab, no-break space and ideographic space all count as blank.
    EXPECT_EQ(configure(i, "rtmp://x.example/app", " \t\u00a0\u3000 ").error(), "EMPTY");
  }
}

TEST_F(Records, BadUrlIsRefusedBeforeAnyTrafficAndBeforeTheIndex) {
  // In order: wrong scheme, port 1935, no application path, an empty query, user info, and an IPv6
  // literal.
  for (const char* url : {"rtmp://x.example/app", "rtmps://x.example:1935/app", "rtmps://x.example/",
                          "rtmps://x.example/app?", "rtmps://u@x.example/app", "rtmps://[::1]/app"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(configure(0, url, "key").error(), "URL");
    // Index 9 does not exist, yet the answer is "URL" and not "ID", which fixes the order of the
    // checks.
    EXPECT_EQ(configure(9, url, "key").error(), "URL");
  }
  EXPECT_EQ(platforms::load(0).error(), "EMPTY");
  // `platforms::save` checks the URL itself, so a caller that does not come through `configure`
  // cannot store a bad one either.
  EXPECT_EQ(test_support::run(platforms::save(2, "rtmp://x.example/app", "k")).error(), "URL");
  EXPECT_EQ(platforms::load(2).error(), "EMPTY");
}

// A stream key is one token: inner white space (any Unicode white space) or
// more than 512 characters is refused before the URL is looked at, so nothing
// is stored and no connection is made. Surrounding white space is still
// trimmed; the OBS password (index 8) keeps its own rules.
TEST_F(Records, KeysWithInnerSpaceOrTooLongAreRefusedFirst) {
  // The longest key accepted; the cases below add one character to it or swap in a two-byte one to
  // show that characters are counted, not bytes.
  const std::string at_limit(512, 'k');
  struct Case {
    std::string key;
    const char* code;  // nullptr: passes the key rules (then "URL" for this URL)
  } cases[] = {
      {"live_123 456", "KEY_SPACE"},
      {"live_123\t456", "KEY_SPACE"},
      {"live\u00a0123", "KEY_SPACE"},
      {"live\u3000123", "KEY_SPACE"},
      {"live\u2009123", "KEY_SPACE"},
      {"a\nb", "KEY_SPACE"},
      {std::string(5000, 'k'), "KEY_LONG"},
      {at_limit + "k", "KEY_LONG"},
      {std::string(257, 'k') + std::string(256, 'k'), "KEY_LONG"},
      {at_limit, nullptr},
      {"  " + at_limit + "\u3000", nullptr},  // trimmed first
      {std::string(170, 'k') + "\u00e9\u00e9", nullptr},
      {"\u00e9" + std::string(511, 'k'), nullptr},     // 512 characters, 513 bytes
      {"\u00e9" + std::string(512, 'k'), "KEY_LONG"},  // 513 characters
      {" live_2f9c-aa01 ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.substr(0, 40) + " (" + std::to_string(c.key.size()) + " bytes)");
    for (unsigned i : {0u, 7u, 9u}) {
      const auto refused = configure(i, "rtmp://x.example/app", c.key);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), c.code ? c.code : "URL") << i;
    }
  }
  EXPECT_EQ(platforms::load(0).error(), "EMPTY");
  EXPECT_EQ(platforms::load(7).error(), "EMPTY");
  // A refused call does not publish the flags either, so the field is still absent.
  EXPECT_FALSE(context_.STATE.snapshot().contains("stored"));
}

// The flags are an array by destination index: facebook sets 1 and custom sets 7, while kick at 5
// holds text that does not load and stays false.
TEST_F(Records, StoredFlagsNameTheRecordsThatLoadAndNothingElse) {
  ASSERT_TRUE(vault::save("facebook", R"(["rtmps://a.example/rtmp","fb-secret-key"])"));
  ASSERT_TRUE(vault::save("custom", R"(["rtmps://b.example/app","custom-secret-key"])"));
  ASSERT_TRUE(vault::save("kick", "not a record"));
  platforms::publish_stored(context_.STATE);
  const Json doc = context_.STATE.snapshot();
  EXPECT_EQ(doc["stored"], Json::parse("[false,true,false,false,false,false,false,true]"));
  const std::string text = doc.dump();
  // Neither keys nor server addresses may appear in the status document.
  for (const char* secret : {"fb-secret-key", "custom-secret-key", "a.example", "b.example"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  // Sets one flag without reading the vault: index 4 has no record here and still turns true, and
  // 1 and 7 keep their values.
  platforms::note_stored(context_.STATE, 4);
  platforms::note_stored(context_.STATE, 8);  // OBS has no record: ignored
  EXPECT_EQ(context_.STATE.snapshot()["stored"],
            Json::parse("[false,true,false,false,true,false,false,true]"));

  core::Context fresh;  // noted before any reading: the rest are unknown, so false
  platforms::note_stored(fresh.STATE, 2);
  EXPECT_EQ(fresh.STATE.snapshot()["stored"],
            Json::parse("[false,false,true,false,false,false,false,false]"));

  // Publishing reads every record again and replaces the whole array, so failing reads clear 1 and
  // 7 as well as the flag noted for 4.
  store_->fail_all(vault::MemoryStore::Op::read, true);
  platforms::publish_stored(context_.STATE);
  EXPECT_EQ(context_.STATE.snapshot()["stored"], Json(std::vector<bool>(8, false)));
}

// The status starts with "rtmp" false, so the password is refused and the default `obs` proves it
// was not passed on.
TEST_F(Records, ObsPasswordNeedsTheLocalListenerFirst) {
  EXPECT_EQ(configure(8, "", "secret").error(), "INPUT");
}

TEST_F(Records, ObsPasswordIsHandedOnExactlyAsTyped) {
  // Marks the local listener as running, the condition for getting past "INPUT".
  context_.STATE.set("rtmp", true);
  std::string seen;
  // A coroutine lambda keeps its captures in the closure and not in the coroutine frame, so the
  // closure must outlive the run; `configure` returns only once the answer is there.
  auto obs = [&seen](std::string pw) -> core::Task<core::Status> {
    seen = pw;
    co_return core::Status{};
  };
  // The URL is ignored for index 8, and the outer and inner spaces that a stream key would lose or
  // be refused for stay in the password.
  auto answer = configure(8, "ignored", "  pass word\u00a0", obs);  // spaces allowed in a password
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(seen, "  pass word\u00a0");

  // An error from the OBS step reaches the caller with its own code.
  auto refused = [](std::string) -> core::Task<core::Status> { co_return core::fail("TARGET"); };
  EXPECT_EQ(configure(8, "", "pw", refused).error(), "TARGET");
}

TEST_F(Records, ObsPasswordGivesObsAfterSevenSeconds) {
  context_.STATE.set("rtmp", true);
  auto hangs = [](std::string) -> core::Task<core::Status> {
    // Waits by suspending and not by blocking the thread, so the time limit can end it long before
    // the hour is over.
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return core::Status{};
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(configure(8, "", "pw", hangs).error(), "OBS");
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::seconds(7));
  // Leaves a second and a half above the limit for a slow machine.
  EXPECT_LT(waited, std::chrono::milliseconds(8500));
}

// A further page could hold a second match, so a single element counts only when no next page is
// named. A null token, a null "next" or an empty "paging" means there is none.
TEST(Unique, OneElementAndNoFurtherPage) {
  struct Case {
    const char* answer;
    bool ok;
  } cases[] = {
      {R"({"items":[{"id":"a"}]})", true},
      {R"({"items":[{"id":"a"}],"nextPageToken":null})", true},
      {R"({"items":[{"id":"a"}],"paging":{"next":null}})", true},
      {R"({"items":[{"id":"a"}],"paging":{}})", true},
      {R"({"items":[{"id":"a"}],"nextPageToken":"p2"})", false},
      {R"({"items":[{"id":"a"}],"paging":{"next":"https://x"}})", false},
      {R"({"items":[]})", false},
      {R"({"items":[{"id":"a"},{"id":"b"}]})", false},
      {R"({"items":{"id":"a"}})", false},
      {R"({"other":[{"id":"a"}]})", false},
      {R"([{"id":"a"}])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Kept in a variable because the result points into it and would dangle after a temporary.
    const Json answer = Json::parse(c.answer);
    auto got = platforms::unique(answer, "items");
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(**got, answer["items"][0]);
      EXPECT_EQ(*got, &answer["items"][0]);  // a place in the answer, not a copy
    } else {
      // No element, several elements, a further page and a wrong shape all give the same code.
      EXPECT_EQ(got.error(), "CHOOSE");
    }
  }
}

}  // namespace
