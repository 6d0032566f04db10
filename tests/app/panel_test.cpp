// The embedded panel in a real browser (headless Chromium) against
// build/relaydeck: the page loads under its content security policy, reads the
// token from the address fragment and reaches `status` through the bridge;
// with a wrong token it gets nothing.
#include <gtest/gtest.h>

#include "app_process.hpp"
#include "child_process.hpp"

namespace {

using app_test::AppProcess;
using app_test::Json;

std::string rendered(const std::string& url, const std::string& profile) {
  return test_support::run_output({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                   "--no-first-run", "--user-data-dir=" + profile,
                                   "--virtual-time-budget=3000", "--dump-dom", url});
}

TEST(Panel, LoadsAndReadsStatusThroughTheBridge) {
  const app_test::TempDir dir("panel");
  AppProcess app(dir / "data", dir / "logs");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  const std::string base = "http://" + app.host() + "/";

  const std::string good = rendered(base + "#token=" + app.token(), (dir / "chromium1").string());
  EXPECT_NE(good.find("Estudio local"), std::string::npos) << good;
  EXPECT_NE(good.find("indicator lit rtmp"), std::string::npos)
      << "the RTMP indicator reads `rtmp` true";
  EXPECT_EQ(good.find("Panel sin conexión"), std::string::npos);

  const std::string wrong =
      rendered(base + "#token=" + std::string(43, 'A'), (dir / "chromium2").string());
  EXPECT_NE(wrong.find("Panel sin conexión"), std::string::npos) << wrong;
  EXPECT_EQ(wrong.find("indicator lit rtmp"), std::string::npos);
}

}  // namespace
