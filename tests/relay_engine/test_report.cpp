/*
 * Checks how a status report for one port is written into the shared JSON state, under "ports" and
 * the port's index as a string. The rule under test is that an entry is rebuilt from nothing
 * unless both the stored and the new state are "En directo"; in that case fields put there by
 * others survive. The tests plant such fields, report again, and compare a new snapshot with what
 * should have stayed or gone.
 */
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/status.hpp"
#include "relay_engine/report.hpp"

namespace {

// Each test reports into a context of its own, which starts with no ports.
class Report : public ::testing::Test {
 protected:
  void report(unsigned index, std::string_view state, std::uint64_t rate, std::uint64_t lost) {
    relay_engine::report(context_.STATE, index, state, rate, lost);
  }

  core::Json ports() { return context_.STATE.snapshot()["ports"]; }

  // Adds to the entry and creates it if missing. The value -12.5 is exact in binary, so comparing
  // it for equality later is sound.
  void put_level_fields(const char* key) {
    context_.STATE.edit([&](core::Json& doc) {
      auto& e = doc["ports"][key];
      e["db"] = -12.5f;
      e["levelAt"] = 900;
      e["audioAt"] = 950;
    });
  }

  core::Context context_;
};

TEST_F(Report, NonLiveReportStartsFreshEntry) {
  report(3, "En directo", 10, 2);
  put_level_fields("3");
  report(3, "Conectando", 0, 0);
  auto e = ports()["3"];
  ASSERT_TRUE(e.is_object());
  // The four are state, rate, lost and at, so the count proves the three planted fields are gone.
  EXPECT_EQ(e.size(), 4u);
  EXPECT_EQ(e["state"], "Conectando");
  EXPECT_EQ(e["rate"], 0);
  EXPECT_EQ(e["lost"], 0);
  EXPECT_TRUE(e["at"].is_number_unsigned());
}

TEST_F(Report, ReconnectingTellsWhenTheNextAttemptStarts) {
  report(4, "En directo", 10, 2);
  put_level_fields("4");
  relay_engine::report_reconnecting(context_.STATE, 4, 8000);
  auto e = ports()["4"];
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e.size(), 5u);  // fresh: no level fields
  EXPECT_EQ(e["state"], "Reconectando");
  EXPECT_EQ(e["rate"], 0);
  EXPECT_EQ(e["lost"], 0);
  ASSERT_TRUE(e["retryAt"].is_number_unsigned());
  // Compared with the entry's own "at", so the check does not depend on when the test runs.
  EXPECT_EQ(e["retryAt"].get<std::uint64_t>(), e["at"].get<std::uint64_t>() + 8000);
}

TEST_F(Report, SuccessiveLiveReportsKeepLevelFields) {
  report(0, "Conectando", 0, 0);
  report(0, "En directo", 4800, 0);
  EXPECT_FALSE(ports()["0"].contains("db"));  // fresh after "Conectando"
  put_level_fields("0");
  report(0, "En directo", 5000, 7);
  auto e = ports()["0"];
  EXPECT_EQ(e["state"], "En directo");
  EXPECT_EQ(e["rate"], 5000);
  EXPECT_EQ(e["lost"], 7);
  EXPECT_FLOAT_EQ(e["db"].get<float>(), -12.5f);
  EXPECT_EQ(e["levelAt"], 900);
  EXPECT_EQ(e["audioAt"], 950);
}

TEST_F(Report, IndexKeyAndOtherEntriesUntouched) {
  report(2, "En pausa", 0, 0);
  put_level_fields("2");
  report(7, "Reconectando", 0, 0);
  auto p = ports();
  EXPECT_EQ(p["7"]["state"], "Reconectando");
  EXPECT_EQ(p["2"]["db"], -12.5f);
  EXPECT_EQ(p.size(), 2u);
}

TEST_F(Report, RecreatesPortsAfterSupervisorEmptiedIt) {
  report(1, "En directo", 1, 1);
  context_.STATE.set("ports", core::Json::object());
  EXPECT_TRUE(ports().empty());
  report(1, "En directo", 2, 0);
  EXPECT_EQ(ports()["1"]["rate"], 2);
  // Here the key itself is gone, not just emptied, so the report has to create the object again.
  context_.STATE.edit([](core::Json& doc) { doc.erase("ports"); });
  report(5, "En pausa", 0, 0);
  EXPECT_EQ(ports()["5"]["state"], "En pausa");
}

TEST_F(Report, LiveOverNonObjectValueStartsFresh) {
  context_.STATE.edit([](core::Json& doc) { doc["ports"]["4"] = "junk"; });
  report(4, "En directo", 3, 0);
  EXPECT_EQ(ports()["4"]["state"], "En directo");
  // A state that is a number does not count as live, so "db" must not be carried over.
  context_.STATE.edit([](core::Json& doc) {
    doc["ports"]["4"] = core::Json{{"state", 1}, {"db", 1}};
  });
  report(4, "En directo", 3, 0);
  EXPECT_FALSE(ports()["4"].contains("db"));
}

}  // namespace
