// build/relaydeck started as the user would, inside the private network
// namespace with a private file credential store: start-up faults, the local
// key across runs, and the bridge refusing everything it should.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "app_process.hpp"
#include "child_process.hpp"
#include "fake_obs.hpp"
#include "vault/file_store.hpp"
#include "vault/vault.hpp"

namespace {

using app_test::AppProcess;
using app_test::Json;
namespace fs = std::filesystem;

// The app's store, read from this process (the app is stopped meanwhile).
std::shared_ptr<vault::FileStore> store_at(const fs::path& data_home) {
  auto store = vault::FileStore::open((data_home / "com.relaydeck.studio").string());
  if (!store) throw std::runtime_error("cannot open the file store");
  vault::install(*store);
  return *store;
}

class Startup : public ::testing::Test {
 protected:
  app_test::TempDir dir_{"startup"};
  fs::path data_ = dir_ / "data";
};

TEST_F(Startup, EmptyStoreGetsANewKeyThatLaterRunsReuse) {
  std::string first_key;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    AppProcess app(data_, dir_ / ("run" + std::to_string(run)));
    ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
    EXPECT_FALSE(app.status().contains("fault"));
    EXPECT_EQ(app.stop(), 0);

    store_at(data_);
    auto key = vault::get("local");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    if (run == 0) first_key = *key;
    EXPECT_TRUE(*key == first_key);  // never printed: a secret

    // One line on stdout, nothing on stderr, the key in neither.
    const std::string out = app.stdout_text();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(app.stderr_text(), "");
    EXPECT_EQ(out.find(*key), std::string::npos);
  }
}

TEST_F(Startup, TakenPortIsFault1935WhileTheMonitorRuns) {
  store_at(data_);
  ASSERT_TRUE(vault::save("obs", "monitor-pw"));
  fake_obs::FakeObs obs({true, "monitor-pw"});
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor squatter(io, {boost::asio::ip::make_address("127.0.0.1"), 1935});

  AppProcess app(data_, dir_ / "logs");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return s.value("fault", "") == "1935"; }));
  EXPECT_FALSE(app_test::is_true(app.status(), "rtmp"));
  EXPECT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "obs"); }));
  EXPECT_EQ(app.stderr_text().find("monitor-pw"), std::string::npos);
}

TEST_F(Startup, UnusableStoreIsFaultVaultWithoutMonitor) {
  fake_obs::FakeObs obs({false});
  std::ofstream(dir_ / "not-a-directory") << "x";
  AppProcess app(dir_ / "not-a-directory", dir_ / "logs");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return s.value("fault", "") == "VAULT"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the monitor would poll every second
  auto s = app.status();
  EXPECT_FALSE(app_test::is_true(s, "rtmp"));
  EXPECT_FALSE(app_test::is_true(s, "obs"));
  EXPECT_EQ(obs.connections_accepted(), 0);
  EXPECT_EQ(app.call("plan", {{"modes", {1, 0, 0, 0, 0, 0, 0, 0}}, {"action", "start"}, {"single", false}}).body,
            "INPUT");  // commands still answer
}

TEST_F(Startup, BridgeRefusalsChangeNothing) {
  fake_obs::FakeObs obs({true, "obs-pw"});
  AppProcess app(data_, dir_ / "logs");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  const Json configure{{"i", 8}, {"url", ""}, {"key", "obs-pw"}};
  const std::string body = configure.dump();
  const std::string port = std::to_string(app.port());

  struct Case {
    const char* what;
    std::string target;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"no token", "/ipc/configure", body, {{"Authorization", ""}}, 401},
      {"wrong token", "/ipc/configure", body, {{"Authorization", "Bearer " + std::string(43, 'A')}}, 401},
      {"wrong host", "/ipc/configure", body, {{"Host", "localhost:" + port}}, 403},
      {"rebound host", "/ipc/configure", body, {{"Host", "attacker.example:" + port}}, 403},
      {"foreign origin", "/ipc/configure", body, {{"Origin", "https://attacker.example"}}, 403},
      {"oversized body", "/ipc/configure",
       Json{{"i", 8}, {"url", std::string(70000, 'x')}, {"key", "obs-pw"}}.dump(), {}, 413},
      {"unknown command", "/ipc/configure_all", body, {}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = app.request("POST", c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
  }
  // Had any of them run, OBS would have been contacted for its stream settings.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& r : obs.requests()) EXPECT_NE(r, "SetStreamServiceSettings");
  EXPECT_EQ(app.stop(), 0);
  store_at(data_);
  EXPECT_EQ(vault::get("obs").error(), "EMPTY");
}

TEST_F(Startup, PortOptionAndItsFailures) {
  AppProcess app(data_, dir_ / "logs", {"--headless", "--port", "18457"});
  EXPECT_EQ(app.port(), 18457);
  const std::string binary = std::string(RELAYDECK_BINARY_DIR) + "/relaydeck";
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--port", "18457"}, 1},  // taken by the first instance
      {{"--port", "70000"}, 2},
      {{"--port"}, 2},
      {{"--port", "-1"}, 2},
      {{"--window"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int status = 0;
    const std::string out = test_support::run_output(argv, &status, true);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_EQ(out.find("panel:"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // one line saying why
  }
  // HEAD answers the headers of GET without the body.
  auto head = app.request("HEAD", "/", "");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(app.request("GET", "/", "").status, 200);  // the connection after it still works
}

// GTK, WebKitGTK and what they pull in are the window module's alone: a run
// without a window never maps them.
TEST_F(Startup, HeadlessRunMapsNoWindowLibraries) {
  AppProcess app(data_, dir_ / "logs");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  const std::string maps = app_test::read_file("/proc/" + std::to_string(app.pid()) + "/maps");
  ASSERT_NE(maps.find("/relaydeck\n"), std::string::npos) << maps;
  for (const char* library :
       {"librelaydeck-window.so", "libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so",
        "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so", "libflite"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

// Wanting a window (a display is set) with no usable window module beside
// the executable ends at once with one line saying why.
TEST_F(Startup, WindowWithoutItsModuleFailsWithOneLine) {
  const fs::path alone = dir_ / "alone";
  fs::create_directories(alone);
  fs::create_directories(dir_ / "home");
  // A link keeps /proc/self/exe in this folder (a symbolic link would not).
  std::error_code linked;
  fs::create_hard_link(fs::path(RELAYDECK_BINARY_DIR) / "relaydeck", alone / "relaydeck", linked);
  if (linked) fs::copy_file(fs::path(RELAYDECK_BINARY_DIR) / "relaydeck", alone / "relaydeck");
  const fs::path module = alone / "librelaydeck-window.so";
  const std::string some_library = test_support::run_output(
      {"sh", "-c", "ldconfig -p | sed -n 's/.*libz.so.1 .*=> //p' | head -n 1"});
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string says;
  } cases[] = {
      {"missing", [] {}, module.string() + ": cannot open shared object file"},
      {"not a library", [&] { std::ofstream(module) << "not a library"; }, module.string()},
      {"another library",
       [&] {
         fs::remove(module);
         fs::copy_file(some_library.substr(0, some_library.find('\n')), module);
       },
       "is not this version's window module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    int status = -1;
    const std::string out = test_support::run_output(
        {"env", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY=:99",
         "HOME=" + dir_.sub("home"), "XDG_DATA_HOME=" + data_.string(),
         (alone / "relaydeck").string()},
        &status, true);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("relaydeck: cannot"), std::string::npos) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

}  // namespace
