// Abandoning a sign-in: `oauth_cancel` ends the waiting `oauth` call of its
// platform at once with "CANCELLED", its listener closed and nothing stored,
// and leaves other platforms' sign-ins and later sign-ins alone. Against the
// platform fakes and the fake browser, held before its callback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "accounts_fixture.hpp"
#include "accounts_support.hpp"
#include "fake_platforms.hpp"
#include "platforms/signin_cancel.hpp"

namespace {

using namespace accounts_test;
using fake_platforms::Json;
using Clock = std::chrono::steady_clock;

// Whether another program could take 127.0.0.1:port now.
bool port_free(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class SignInCancel : public AccountsTest {
 protected:
  SignInCancel() : AccountsTest("signin-cancel") {}

  std::string app() { return account(&fake_platforms::Account::facebook_app); }
  std::string secret() { return account(&fake_platforms::Account::facebook_secret); }
  std::future<core::Answer> start_oauth(std::uint32_t i, std::string client, std::string s) {
    return start(runtime, platforms::cancellable_oauth_command(
                              core::OauthArgs{i, std::move(client), std::move(s)}));
  }
  void one_page() {
    fake.with([&](auto& a) {
      a.pages = {{"104857600123",
                  "EAAPage" + std::string(40, 'p'),
                  {{"9001", "Directo del viernes", "LIVE",
                    "rtmps://live-api-s.facebook.com:443/rtmp/FB-1-0-Key"}}}};
    });
  }
};

TEST_F(SignInCancel, CancelEndsTheWaitAtOnceClosesTheListenerAndStoresNothing) {
  one_page();
  browser.hold();
  auto waiting = start_oauth(1, app(), secret());
  ASSERT_TRUE(browser.wait_for_urls(1));
  EXPECT_FALSE(port_free(49179));
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

  // Another platform's cancel leaves this sign-in waiting.
  EXPECT_TRUE(platforms::oauth_cancel_command({0})->is_null());
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

  const auto asked = Clock::now();
  EXPECT_TRUE(platforms::oauth_cancel_command({1})->is_null());
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  RecordProperty("cancel_ms", static_cast<int>(took.count()));
  EXPECT_LT(took.count(), 1000);
  auto answer = waiting.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "CANCELLED");
  EXPECT_TRUE(port_free(49179)) << "the listener is closed";

  // The browser coming back late finds nobody; nothing was exchanged or stored.
  browser.release();
  EXPECT_TRUE(test_support::eventually([&] { return browser.finished(); }, 10s));
  EXPECT_TRUE(fake.requests_to("graph.facebook.com", "/v23.0/oauth/access_token").empty());
  EXPECT_EQ(vault::get("facebook").error(), "EMPTY");

  // A cancel with nothing running changes nothing; the next sign-in completes.
  EXPECT_TRUE(platforms::oauth_cancel_command({1})->is_null());
  auto again = start_oauth(1, app(), secret());
  ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
  auto linked = again.get();
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ((*linked)["ready"], true);
  EXPECT_TRUE(vault::get("facebook"));
}

TEST_F(SignInCancel, GoogleSignInIsCancelledToo) {
  browser.hold();
  auto waiting = start_oauth(0, "", "desktop-secret-for-cancel");
  ASSERT_TRUE(browser.wait_for_urls(1));
  EXPECT_TRUE(platforms::oauth_cancel_command({0})->is_null());
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "CANCELLED");
  browser.release();
  EXPECT_TRUE(test_support::eventually([&] { return browser.finished(); }, 10s));
  EXPECT_TRUE(fake.requests_to("oauth2.googleapis.com", "/token").empty());
  EXPECT_EQ(vault::get("youtube").error(), "EMPTY");
}

}  // namespace
