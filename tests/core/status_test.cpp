/*
 * Checks the shared status document, the rule that decides whether video has stalled, and the
 * millisecond clock both depend on. The document tests write through set or edit and read back
 * through snapshot, which is where the computed members now and stalled appear. The rule itself is
 * tested directly with explicit times, so its 3500 ms limit needs no waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.hpp"
#include "core/status.hpp"

namespace {

using core::Json;

TEST(StatusDocument, FirstSnapshotHoldsExactlyTheInitialKeys) {
  core::StatusDocument doc;
  const Json snap = doc.snapshot();
  // The size check catches an extra key that the lookups below would not notice.
  EXPECT_EQ(snap.size(), 6u);
  EXPECT_EQ(snap.at("armed"), false);
  EXPECT_EQ(snap.at("obs"), false);
  EXPECT_EQ(snap.at("rtmp"), false);
  EXPECT_EQ(snap.at("stalled"), false);
  EXPECT_EQ(snap.at("ports"), Json::object());
  EXPECT_TRUE(snap.at("now").is_number_unsigned());
}

TEST(StatusDocument, SetReplacesOrAddsOneKeyOnly) {
  core::StatusDocument doc;
  doc.set("armed", true);
  doc.set("fault", "VAULT");
  const Json snap = doc.snapshot();
  EXPECT_EQ(snap.at("armed"), true);
  EXPECT_EQ(snap.at("fault"), "VAULT");
  EXPECT_EQ(snap.at("obs"), false);
  EXPECT_EQ(snap.at("ports"), Json::object());
}

TEST(StatusDocument, NowAndStalledCannotBeWritten) {
  core::StatusDocument doc;
  constexpr std::uint64_t kFarFuture = 1'000'000'000'000;
  doc.set("now", kFarFuture);
  doc.set("stalled", true);
  const Json snap = doc.snapshot();
  // The clock's reading must be below the written value, which shows that snapshot supplied now
  // itself.
  EXPECT_LT(snap.at("now").get<std::uint64_t>(), kFarFuture);
  EXPECT_EQ(snap.at("stalled"), false);
}

TEST(StatusDocument, SnapshotIsACopy) {
  core::StatusDocument doc;
  Json snap = doc.snapshot();
  snap["ports"]["0"] = {{"state", "En directo"}};
  EXPECT_EQ(doc.snapshot().at("ports"), Json::object());
}

// One row for the rule: doc holds the members it reads and now is the time in milliseconds. With
// videoAt 1000, now 4500 is a gap of 3500 and still fine, while 4501 is a gap of 3501 and stalled.
struct StallCase {
  const char* name;
  Json doc;
  std::uint64_t now;
  bool stalled;
};

class StallRule : public testing::TestWithParam<StallCase> {};

TEST_P(StallRule, Applies) {
  const auto& c = GetParam();
  EXPECT_EQ(core::stalled(c.doc, c.now), c.stalled) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StallRule,
    testing::Values(
        StallCase{"exactly 3500 ms", {{"input", true}, {"videoAt", 1000}}, 4500, false},
        StallCase{"3501 ms", {{"input", true}, {"videoAt", 1000}}, 4501, true},
        StallCase{"videoAt absent", {{"input", true}}, 100000, false},
        StallCase{"videoAt null", {{"input", true}, {"videoAt", nullptr}}, 100000, false},
        StallCase{"videoAt later than now", {{"input", true}, {"videoAt", 9000}}, 1000, false},
        StallCase{"input false", {{"input", false}, {"videoAt", 0}}, 100000, false},
        StallCase{"input absent", {{"videoAt", 0}}, 100000, false},
        StallCase{"input not a boolean", {{"input", 1}, {"videoAt", 0}}, 100000, false},
        StallCase{"negative videoAt", {{"input", true}, {"videoAt", -5}}, 100000, false},
        StallCase{"fractional videoAt", {{"input", true}, {"videoAt", 10.5}}, 100000, false},
        StallCase{"string videoAt", {{"input", true}, {"videoAt", "0"}}, 100000, false},
        StallCase{"signed integer videoAt", {{"input", true}, {"videoAt", std::int64_t{0}}}, 3501, true}),
    [](const auto& param_info) {
      // GoogleTest accepts no spaces in parameter names, so "3501 ms" becomes "3501_ms". Names
      // must stay unique after this replacement.
      std::string n = param_info.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(StatusDocument, FreshVideoIsNotStalled) {
  core::StatusDocument doc;
  doc.set("input", true);
  doc.set("videoAt", core::clock_ms());
  EXPECT_EQ(doc.snapshot().at("stalled"), false);
}

TEST(Clock, IsMonotonicMilliseconds) {
  const auto a = core::clock_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto b = core::clock_ms();
  // The upper bound catches a wrong unit: in microseconds the same sleep would read at least
  // 20000.
  EXPECT_GE(b - a, 20u);
  EXPECT_LT(b - a, 2000u);
}

TEST(StatusDocument, ConcurrentWritersAndReadersSeeWholeValues) {
  core::StatusDocument doc;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2000; ++k) {
        // Each thread writes its own key under ports, so a lost update of the shared object would
        // show as fewer than four entries at the end.
        doc.edit([&](Json& d) { d["ports"][std::to_string(t)] = {{"state", "En directo"}, {"rate", k}}; });
        const Json s = doc.snapshot();
        ASSERT_TRUE(s.at("ports").is_object());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(doc.snapshot().at("ports").size(), 4u);
}

}  // namespace
