// The system URL opener (xdg-open on PATH, the fake one here) and `portal`.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "accounts_support.hpp"
#include "platforms/accounts.hpp"
#include "platforms/url_opener.hpp"

namespace {

using namespace accounts_test;

class Opener : public ::testing::Test {
 protected:
  TempDir dir{"opener"};
  FakeBrowser browser{dir.path()};
  core::Runtime runtime{2};
};

TEST_F(Opener, HandsTheAddressOverAsTheOnlyArgument) {
  const std::string url =
      "https://example.test/a b;$(touch " + (dir / "pwned").string() + ")&x='y'";
  auto opened = run(runtime, platforms::open_url(url));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(browser.urls(), std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists(dir / "pwned"));  // no shell ever saw it
}

TEST_F(Opener, NonZeroExitIsBrowser) {
  browser.fail_with(4);
  auto opened = run(runtime, platforms::open_url("https://example.test/"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "BROWSER");
}

TEST_F(Opener, NoOpenerOnPathIsBrowser) {
  const std::string saved = std::getenv("PATH");
  fs::create_directories(dir / "empty");
  ::setenv("PATH", (dir / "empty").c_str(), 1);
  auto opened = run(runtime, platforms::open_url("https://example.test/"));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "BROWSER");
  EXPECT_TRUE(browser.urls().empty());
}

TEST_F(Opener, PortalTable) {
  const std::vector<std::string> expected{
      "https://studio.youtube.com/",  "https://www.facebook.com/live/producer/",
      "https://www.instagram.com/",   "https://www.tiktok.com/live/creator",
      "https://dashboard.twitch.tv/", "https://dashboard.kick.com/channel/stream",
      "https://vimeo.com/live",
  };
  for (std::uint32_t i : {7u, 8u, 1000u}) {
    auto a = platforms::portal_command({i});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "ID");
  }
  EXPECT_TRUE(browser.urls().empty());
  for (std::uint32_t i = 0; i < 7; ++i) {
    auto a = platforms::portal_command({i});
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->is_null());
  }
  auto again = platforms::portal_command({1});  // every call opens again
  ASSERT_TRUE(again);
  auto urls = browser.urls();
  ASSERT_EQ(urls.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(urls.begin(), urls.begin() + 7), expected);
  EXPECT_EQ(urls[7], expected[1]);
  EXPECT_TRUE(urls[1].ends_with("/live/producer/"));

  browser.fail_with(1);
  auto failed = platforms::portal_command({0});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "BROWSER");
}

// An opener that never returns (xdg-open's generic fallback running a browser
// in the foreground): the call ends at the limit with "BROWSER" and that
// process is gone, for the command that runs on the window's thread as well.
TEST_F(Opener, OpenerThatNeverReturnsIsKilledAtTheLimit) {
  const fs::path bin = dir / "hanging";
  fs::create_directories(bin);
  const fs::path pid_file = dir / "hanging.pid";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 100000\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  auto gone = [&] {
    const pid_t pid = std::stoi(slurp(pid_file));
    fs::remove(pid_file);
    return ::kill(pid, 0) != 0 && errno == ESRCH;  // killed and reaped
  };

  auto started = std::chrono::steady_clock::now();
  auto opened = run(runtime, platforms::open_url("https://example.test/"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, platforms::kOpenerLimit);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "BROWSER");
  EXPECT_TRUE(gone());

  started = std::chrono::steady_clock::now();
  auto portal = platforms::portal_command({0});
  EXPECT_GE(std::chrono::steady_clock::now() - started, platforms::kOpenerLimit);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(portal);
  EXPECT_EQ(portal.error(), "BROWSER");
  EXPECT_TRUE(gone());
  EXPECT_TRUE(browser.urls().empty());  // the fake browser behind it was never reached
}

}  // namespace
