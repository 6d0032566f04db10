// Platform accounts through the browser bridge of build/relaydeck, with the
// platforms' own host names (private /etc/hosts) pointing at the fakes: a
// Google sign-in with one stream stores destination 0 and a broadcast then
// streams to it (the YouTube ingest being one of the nginx RTMPS
// destinations), a Facebook sign-in stores destination 1, and the probe
// during the broadcast leaves the relay alone.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "accounts_support.hpp"
#include "app_process.hpp"
#include "child_process.hpp"
#include "fake_obs.hpp"
#include "fake_platforms.hpp"
#include "rtmp_destinations.hpp"
#include "stored_record.hpp"

namespace {

using app_test::AppProcess;
using app_test::Json;
using app_test::stored;
using test_support::RtmpDestinations;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kObsPassword = "obs-accounts-Pa55word";
const std::string kYouTubeKey = "yt-e2e-key-4f2a-9c1d";
const std::string kFacebookKey = "FB-1122334455-0-e2eKeyAbCd";

std::string state_of(const Json& doc, unsigned i) {
  if (!doc.is_object() || !doc.contains("ports") || !doc["ports"].is_object()) return "";
  auto e = doc["ports"].find(std::to_string(i));
  return e == doc["ports"].end() || !e->is_object() ? "" : e->value("state", "");
}

bool video_arrives(unsigned i, const std::string& key) {
  auto out = test_support::run_output({"ffprobe", "-v", "error", "-rw_timeout", "8000000",
                                       "-show_entries", "stream=codec_type", "-of", "json",
                                       RtmpDestinations::play_url(i, key)});
  return out.find("\"video\"") != std::string::npos;
}

TEST(AccountsEndToEnd, SignInsStoreDestinationsAndTheProbeLeavesTheRelayAlone) {
  const app_test::TempDir dir("accounts-e2e");
  const fs::path data = dir / "data";
  RtmpDestinations destinations(dir / "nginx");
  fake_platforms::FakePlatforms fake(dir / "fake");
  {  // trust both throwaway authorities, in the app and in the fake browser
    const fs::path bundle = dir / "roots.pem";
    std::ofstream(bundle) << accounts_test::slurp(destinations.ca())
                          << accounts_test::slurp(fake.ca());
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  }
  accounts_test::FakeBrowser browser(dir / "b");
  fake_obs::Options obs_options;
  obs_options.password = kObsPassword;
  fake_obs::FakeObs obs(obs_options);

  std::string google_secret, facebook_app, facebook_secret;
  fake.with([&](auto& a) {
    google_secret = a.google_secret;
    facebook_app = a.facebook_app;
    facebook_secret = a.facebook_secret;
    a.streams = {{"stream-e2e", "Señal e2e", kYouTubeKey, RtmpDestinations::url(0), "active"}};
    a.pages = {
        {"104857600123",
         "EAAPageTokenE2E",
         {{"9001", "Directo e2e", "UNPUBLISHED", RtmpDestinations::url(1) + "/" + kFacebookKey}}}};
  });

  AppProcess app(data, dir / "run");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  ASSERT_EQ(app.call("configure", {{"i", 8}, {"url", ""}, {"key", kObsPassword}}).status, 200);

  // Google: no events, one stream, so destination 0 is stored at once.
  auto google = app.call("oauth", {{"i", 0}, {"client", ""}, {"secret", google_secret}});
  ASSERT_EQ(google.status, 200) << google.body;
  EXPECT_EQ(google.body, (Json{{"email", "producer@example.com"},
                               {"title", "Señal e2e"},
                               {"status", "active"},
                               {"ready", true}}));

  // A broadcast to destination 0 only.
  auto started = app.call(
      "plan", {{"modes", {1, 0, 0, 0, 0, 0, 0, 0}}, {"action", "start"}, {"single", false}});
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(app.wait_status([](const Json& s) { return state_of(s, 0) == "En directo"; }, 60000))
      << app.status();
  EXPECT_TRUE(video_arrives(0, kYouTubeKey));

  // Facebook while live: destination 1 is stored, the broadcast goes on.
  auto facebook =
      app.call("oauth", {{"i", 1}, {"client", facebook_app}, {"secret", facebook_secret}});
  ASSERT_EQ(facebook.status, 200) << facebook.body;
  EXPECT_EQ(facebook.body,
            (Json{{"title", "Directo e2e"}, {"status", "UNPUBLISHED"}, {"ready", true}}));

  // The probe during the broadcast.
  fake.with([](auto& a) { a.broadcasts = {{"vid-e2e", "Gran final", "active", "stream-e2e"}}; });
  const auto at_before = app.status()["ports"]["0"].value("at", 0ull);
  const auto began = std::chrono::steady_clock::now();
  auto probed = app.call("probe_all");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  ASSERT_EQ(probed.status, 200) << probed.body;
  std::printf("probe_all during the broadcast answered in %lld ms\n",
              static_cast<long long>(took.count()));
  Json expected =
      Json::array({"YouTube recibe datos · Gran final (en vivo)",
                   "RTMPS conectado · Recepción pendiente de confirmar en la plataforma"});
  for (int k = 2; k < 8; ++k) expected.push_back("Falta configurar el destino");
  EXPECT_EQ(probed.body, expected);
  EXPECT_TRUE(app.wait_status(
      [&](const Json& s) {
        return state_of(s, 0) == "En directo" && s["ports"]["0"].value("at", 0ull) > at_before;
      },
      5000));
  EXPECT_TRUE(app.status()["issue0"].is_null());
  EXPECT_TRUE(video_arrives(0, kYouTubeKey));

  // Portals through the same opener, which runs after `portal` has answered.
  EXPECT_EQ(app.call("portal", {{"i", 1}}).status, 200);
  EXPECT_EQ(app.call("portal", {{"i", 7}}).body, "ID");
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const auto urls = browser.urls();
        return !urls.empty() && urls.back() == "https://www.facebook.com/live/producer/";
      },
      5s));
  EXPECT_FALSE(app.status().contains("browserFailedAt"));

  ASSERT_EQ(
      app.call("plan", {{"modes", {0, 0, 0, 0, 0, 0, 0, 0}}, {"action", "stop"}, {"single", false}})
          .status,
      200);
  EXPECT_EQ(app.stop(), 0);

  EXPECT_TRUE(
      stored(data, "youtube") ==
      Json::array({RtmpDestinations::url(0), kYouTubeKey}).dump());  // keys are never printed
  EXPECT_TRUE(
      stored(data, "facebook") ==
      Json::array({RtmpDestinations::url(1), kFacebookKey}).dump());  // keys are never printed
  EXPECT_TRUE(stored(data, "google-desktop") == google_secret);

  // No token, secret, code or key in anything the application wrote.
  std::vector<std::string> secrets{google_secret, facebook_secret, fake.google_token(), kYouTubeKey,
                                   kFacebookKey,  kObsPassword,    "EAAPageTokenE2E"};
  for (const auto& r : browser.redirects()) secrets.push_back(accounts_test::query_of(r)["code"]);
  const std::string out = app.stdout_text() + app.stderr_text();
  for (const auto& secret : secrets)
    EXPECT_TRUE(secret.empty() || out.find(secret) == std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one panel line only";
}

}  // namespace
