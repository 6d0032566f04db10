// A producer's first steps through build/relaydeck: OBS's refusals told
// apart in the OBS dialog's command, the local key for setting OBS up by
// hand (shown only on request, renewed), and a publisher with a wrong key
// made visible without the key ever showing.
#include <gtest/gtest.h>

#include <regex>

#include "app_process.hpp"
#include "fake_obs.hpp"
#include "obs_standin.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::Json;

constexpr const char* kPassword = "first-use-Pa55";

std::string rejection(const app_test::Reply& r) {
  return r.body.is_string() ? r.body.get<std::string>() : r.body.dump();
}

// What the OBS dialog's "Autoconfigurar OBS" answers for each OBS: the
// command's code as ever, and why in `obsProblem` for the panel's sentence.
TEST(FirstUse, ObsRefusalsAreToldApart) {
  app_test::TempDir dir("first-use-obs");
  app_test::AppProcess app(dir / "data", dir / "run");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  auto configure = [&](const std::string& password) {
    return app.call("configure", {{"i", 8}, {"url", ""}, {"key", password}});
  };

  struct Case {
    const char* name;
    std::optional<fake_obs::Options> obs;  // none: nothing listens on 4455
    const char* typed;
    const char* code;
    const char* problem;
  } cases[] = {
      {"nothing on 4455", std::nullopt, kPassword, "OBS", "OBS_PORT"},
      {"authentication refused", fake_obs::Options{.password = kPassword}, "not-the-password",
       "OBS", "OBS_PASSWORD"},
      {"incompatible rpcVersion", fake_obs::Options{.password = kPassword, .rpc_version = 2},
       kPassword, "OBS", "OBS_VERSION"},
      {"authentication off", fake_obs::Options{.auth = false}, kPassword, "AUTH", "AUTH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<fake_obs::FakeObs> obs;
    if (c.obs) obs = std::make_unique<fake_obs::FakeObs>(*c.obs);
    const auto r = configure(c.typed);
    EXPECT_NE(r.status, 200);
    EXPECT_EQ(rejection(r), c.code);
    const Json s = app.status();
    EXPECT_EQ(s.value("obsProblem", Json()), c.problem) << s.dump();
    EXPECT_TRUE(s.dump().find(c.typed) == std::string::npos);  // no password in the status
  }
  fake_obs::FakeObs obs({.password = kPassword});
  EXPECT_EQ(configure(kPassword).status, 200);
  EXPECT_TRUE(app.status().value("obsProblem", Json("absent")).is_null());
}

bool refused_after(const Json& s, std::uint64_t than) {
  return s.contains("wrongKeyAt") && s["wrongKeyAt"].is_number_unsigned() &&
         s["wrongKeyAt"].get<std::uint64_t>() > than;
}

TEST(FirstUse, LocalKeyOnRequestAndAWrongKeyShown) {
  app_test::TempDir dir("first-use-key");
  setenv("RELAYDECK_LOG", "debug", 1);  // the most a producer can make it print
  app_test::AppProcess app(dir / "data", dir / "run");
  unsetenv("RELAYDECK_LOG");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));

  const auto shown = app.call("local_key", {{"renew", false}});
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["server"], "rtmp://127.0.0.1:1935/live");
  const std::string key = shown.body["key"].get<std::string>();
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(app.call("local_key", {{"renew", false}}).body["key"] ==
              key);                                              // the same until renewed
  EXPECT_EQ(app.call("local_key", Json::object()).status, 400);  // `renew` is required

  // Two publishers with a wrong key: each connection is refused and marked once.
  test_support::ObsStandIn standin;
  standin.seconds = 20;
  std::uint64_t last = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto wrong =
        standin.start(1935, std::string(31, '0') + "1", dir / "wrong.progress", dir / "wrong.log");
    ASSERT_TRUE(app.wait_status([&](const Json& s) { return refused_after(s, last); }, 20000))
        << app.status().dump();
    EXPECT_TRUE(wrong.exit_code_within(15000).has_value());  // FFmpeg gives up: no publish
    const Json s = app.status();
    EXPECT_FALSE(app_test::is_true(s, "input"));
    last = s["wrongKeyAt"].get<std::uint64_t>();
  }

  // A renewed key: the old one is refused from then on, the new one publishes.
  const auto renewed = app.call("local_key", {{"renew", true}});
  ASSERT_EQ(renewed.status, 200);
  const std::string fresh = renewed.body["key"].get<std::string>();
  EXPECT_TRUE(std::regex_match(fresh, std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(fresh != key);  // compared, never printed
  {
    auto old = standin.start(1935, key, dir / "old.progress", dir / "old.log");
    ASSERT_TRUE(app.wait_status([&](const Json& s) { return refused_after(s, last); }, 20000));
    last = app.status()["wrongKeyAt"].get<std::uint64_t>();
  }
  auto good = standin.start(1935, fresh, dir / "good.progress", dir / "good.log");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "input"); }, 20000));
  // Renewing while OBS publishes would cut it off at its next reconnect.
  EXPECT_EQ(rejection(app.call("local_key", {{"renew", true}})), "ACTIVE");
  EXPECT_TRUE(app.call("local_key", {{"renew", false}}).body["key"] == fresh);
  EXPECT_EQ(app.status()["wrongKeyAt"].get<std::uint64_t>(), last);  // the right key marks nothing
  good.stop();

  // Neither key in the status document or the process's output.
  const std::string seen = app.status().dump() + app.stdout_text();
  EXPECT_EQ(app.stop(), 0);
  const std::string everything = seen + app.stderr_text();
  for (const auto& k : {key, fresh}) EXPECT_TRUE(everything.find(k) == std::string::npos);
}

}  // namespace
