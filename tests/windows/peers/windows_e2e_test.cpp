// build-windows/relaydeck.exe under wine, driven only through its browser
// bridge, with the real peers on the Linux side of the same network
// namespace: the fake OBS (its publisher is the Linux FFmpeg) streams into
// relaydeck.exe's ingest, eight nginx-rtmp destinations behind a verified TLS
// front receive what the plan selects through the Windows FFmpeg children,
// ffprobe tells what arrived. The vault lives in wine's Credential Manager
// and must survive the wineserver's restart (a log-off); a transform killed
// while live comes back; nothing of the program is left running after it ends.
// Run inside tests/support/wine-session (RELAYDECK_WINEPREFIX) within a
// private network namespace; RELAYDECK_WINDOWS_TREE is the Windows build tree.
#include <signal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_process.hpp"
#include "child_process.hpp"
#include "destination_layout.hpp"
#include "eventually.hpp"
#include "fake_obs.hpp"
#include "rtmp_destinations.hpp"

namespace {

using app_test::AppProcess;
using app_test::Json;
using test_support::RtmpDestinations;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kObsPassword = "obs-win-Pa55word";
std::string destination_key(unsigned i) {
  return "win-key-" + std::to_string(i) + "-3b8d1f0a";
}

fs::path windows_tree() {
  const char* t = std::getenv("RELAYDECK_WINDOWS_TREE");
  return t ? fs::path(t) : fs::path();
}

// A Linux path as the Windows program sees it (wine's drive Z: is /).
std::string windows_path(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Linux processes of the wine session running this tree's ffmpeg.exe (a
// wine process's command line is its Windows command line).
std::vector<pid_t> windows_ffmpegs() {
  const std::string program = lower(windows_path(windows_tree() / "ffmpeg.exe"));
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (lower(cmdline).find(program) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// relaydeck.exe under wine, with the session's display (as a Windows
// program always has a window station: its session window is made there).
std::unique_ptr<AppProcess> start_app(const fs::path& data, const fs::path& logs) {
  std::map<std::string, std::string> env;
  if (const char* display = std::getenv("DISPLAY")) env["DISPLAY"] = display;
  return std::make_unique<AppProcess>(
      data, logs,
      std::vector<std::string>{(windows_tree() / "relaydeck.exe").string(), "--headless"},
      fs::path(RELAYDECK_WINE_RUN), env);
}

// What relaydeck.exe stored under `record`, read back from the Credential Manager.
std::string stored(const std::string& record) {
  int status = -1;
  auto out = test_support::run_output(
      {RELAYDECK_WINE_RUN, (windows_tree() / "tests" / "windows" / "win_vault_read.exe").string(),
       record},
      &status);
  return status == 0 ? out : "";
}

using app_test::expected;
using app_test::Layout;
using app_test::state_of;

Layout probe(unsigned i) {
  return app_test::probe(RtmpDestinations::play_url(i, destination_key(i)));
}

bool all_live(const Json& s) {
  for (unsigned i = 0; i < 8; ++i)
    if (state_of(s, i) != "En directo") return false;
  return true;
}

Json plan(const std::string& action, std::array<int, 8> modes) {
  return Json{{"modes", modes}, {"action", action}, {"single", false}};
}

// The secrets this test gives the program (the local key is its own).
std::vector<std::string> given_secrets() {
  std::vector<std::string> secrets{kObsPassword};
  for (unsigned i = 0; i < 8; ++i) secrets.push_back(destination_key(i));
  return secrets;
}

// The program's stderr for a failure's message, with the given secrets and
// the run's token masked.
std::string masked_stderr(const AppProcess& app) {
  std::string text = app.stderr_text();
  auto secrets = given_secrets();
  secrets.push_back(app.token());
  for (const auto& secret : secrets)
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "***");
  return text;
}

void expect_no_secrets(const AppProcess& app, const std::string& local_key) {
  const std::string out = app.stdout_text(), err = app.stderr_text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one panel line only";
  EXPECT_EQ(err.find(app.token()), std::string::npos);
  auto secrets = given_secrets();
  secrets.push_back(local_key);
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(err.find(secret), std::string::npos);
  }
}

class WindowsProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(windows_tree().empty()) << "RELAYDECK_WINDOWS_TREE is not set";
    ASSERT_TRUE(fs::exists(windows_tree() / "relaydeck.exe"));
    ASSERT_TRUE(fs::exists(windows_tree() / "ffmpeg.exe"));
    ASSERT_NE(std::getenv("RELAYDECK_WINEPREFIX"), nullptr)
        << "run inside tests/support/wine-session";
  }
};

TEST_F(WindowsProgram, TheBridgeAnswersOnlyItsOwnPage) {
  const app_test::TempDir dir("win-bridge");
  auto app = start_app(dir / "data", dir / "run");
  EXPECT_EQ(app->call("status").status, 200);
  const std::string token = app->token();
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
  };
  const std::vector<Case> refused = {
      {"no token", {{"Authorization", ""}}},
      {"another token", {{"Authorization", "Bearer " + std::string(token.size(), 'A')}}},
      {"another host", {{"Host", "localhost:" + std::to_string(app->port())}}},
      {"a foreign origin", {{"Origin", "https://evil.example"}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const auto reply = app->request("POST", "/ipc/status", "{}", c.headers);
    EXPECT_GE(reply.status, 400);
    EXPECT_LT(reply.status, 500);
  }
  EXPECT_EQ(app->stop(SIGINT), 0) << "Ctrl+C ends relaydeck.exe as SIGTERM ends relaydeck";
}

TEST_F(WindowsProgram, EightDestinationsEndToEndAcrossARestart) {
  const app_test::TempDir dir("win-e2e");
  RtmpDestinations destinations(dir / "nginx");
  // The Windows program reads the test CA through a Windows path.
  ::setenv("SSL_CERT_FILE", windows_path(destinations.ca()).c_str(), 1);
  fake_obs::Options obs_options;
  obs_options.password = kObsPassword;
  fake_obs::FakeObs obs(obs_options);

  std::string local_key;
  {
    auto app = start_app(dir / "data", dir / "run1");
    ASSERT_TRUE(
        app->wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }, 20000));
    auto configured = app->call("configure", {{"i", 8}, {"url", ""}, {"key", kObsPassword}});
    ASSERT_EQ(configured.status, 200) << configured.body;
    EXPECT_EQ(obs.stream_service()["streamServiceSettings"].value("server", ""),
              "rtmp://127.0.0.1:1935/live");
    ASSERT_TRUE(app->wait_status([](const Json& s) { return app_test::is_true(s, "obs"); }, 20000));
    for (unsigned i = 0; i < 8; ++i) {
      auto r = app->call(
          "configure",
          {{"i", i}, {"url", RtmpDestinations::url(i) + "/"}, {"key", destination_key(i)}});
      ASSERT_EQ(r.status, 200) << i << " " << r.body;
    }

    // Every audio treatment, both pictures, one vertical re-encode.
    const std::array<int, 8> modes{1, 3, 5, 7, 9, 1, 3, 2};
    auto started = app->call("plan", plan("start", modes));
    ASSERT_EQ(started.status, 200) << started.body;
    ASSERT_TRUE(app->wait_status(all_live, 120000)) << app->status().dump() << "\n"
                                                    << masked_stderr(*app);
    for (unsigned i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      Layout seen;
      EXPECT_TRUE(test_support::eventually([&] { return (seen = probe(i)) == expected(modes[i]); },
                                           40s, 200ms))
          << seen << " instead of " << expected(modes[i]);
    }

    // A transform killed while live: that attempt ends, the worker starts
    // another, and every destination is live again.
    auto ffmpegs = windows_ffmpegs();
    ASSERT_GE(ffmpegs.size(), 8u);
    ::kill(ffmpegs.front(), SIGKILL);
    EXPECT_TRUE(app->wait_status([](const Json& s) { return !all_live(s); }, 20000));
    EXPECT_TRUE(app->wait_status(all_live, 60000)) << app->status().dump();

    auto stopped = app->call("plan", plan("stop", {}));
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_TRUE(test_support::eventually([&] { return !obs.stream_active(); }, 20s, 100ms));
    EXPECT_TRUE(
        app->wait_status([](const Json& s) { return s["ports"] == Json::object(); }, 20000));
    EXPECT_EQ(app->stop(SIGINT), 0);
    EXPECT_TRUE(test_support::eventually([] { return windows_ffmpegs().empty(); }, 10s, 100ms))
        << "ffmpeg.exe left running";
    local_key = stored("local");
    EXPECT_EQ(local_key.size(), 32u);
    EXPECT_TRUE(stored("obs") == kObsPassword) << "stored secret differs (not printed)";
    EXPECT_EQ(stored("custom"), Json::array({RtmpDestinations::url(7), destination_key(7)}).dump());
    expect_no_secrets(*app, local_key);
  }

  // A log-off and log-on: the wineserver restarts, and only what the
  // Credential Manager persisted is there.
  ASSERT_EQ(std::system(RELAYDECK_WINE_RESTART), 0);
  EXPECT_TRUE(stored("local") == local_key) << "stored secret differs (not printed)";
  {
    auto app = start_app(dir / "data", dir / "run2");
    ASSERT_TRUE(
        app->wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }, 20000));
    // Destination 4 loaded from the vault and checked again, while the
    // program ends in the middle of its broadcast.
    ASSERT_EQ(app->call("plan", plan("start", {0, 0, 0, 0, 2, 0, 0, 0})).status, 200);
    EXPECT_TRUE(
        app->wait_status([](const Json& s) { return state_of(s, 4) == "En directo"; }, 90000))
        << app->status().dump();
    EXPECT_FALSE(windows_ffmpegs().empty());
    EXPECT_EQ(app->stop(SIGINT), 0);
    EXPECT_TRUE(test_support::eventually([] { return windows_ffmpegs().empty(); }, 10s, 100ms))
        << "ffmpeg.exe left running";
    EXPECT_TRUE(stored("local") == local_key) << "stored secret differs (not printed)";
    expect_no_secrets(*app, local_key);
  }
}

}  // namespace
