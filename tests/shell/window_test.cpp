// build/relaydeck with a display: the one main window, the panel painted in
// it, the page's commands through the window's bridge, and a close request
// that ends the whole process promptly. Runs under its own Xvfb and D-Bus.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_process.hpp"
#include "child_process.hpp"
#include "x_session.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "VARNEK RELAYDECK";

// The status documents the window's bridge answered, in order (the debug trace).
std::vector<Json> traced_status(const fs::path& log) {
  std::vector<Json> docs;
  std::istringstream lines(app_test::read_file(log));
  constexpr std::string_view kPrefix = "ipc: status ok ";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(kPrefix, 0) == 0)
      docs.push_back(Json::parse(line.substr(kPrefix.size()), nullptr, false));
  return docs;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Json without_clock(Json doc) {
  doc.erase("now");
  return doc;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FFmpeg children the application leaves behind come to this process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    x_ = std::make_unique<test_support::XSession>(dir_ / "x");
    for (const char* sub : {"home", "data", "cache", "config", "runtime"})
      fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    setenv("DISPLAY", x_->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", x_->bus_address().c_str(), 1);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    setenv("RELAYDECK_LOG", "debug", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("RELAYDECK_DEV_URL");
  }

  // The application's one window, once it is mapped (bounded wait).
  test_support::TopLevel wait_window() {
    std::vector<test_support::TopLevel> mine;
    eventually(
        [&] {
          mine.clear();
          for (auto& w : x_->top_levels())
            if (w.title == kTitle) mine.push_back(w);
          return !mine.empty();
        },
        std::chrono::seconds(30));
    if (mine.size() != 1)
      throw std::runtime_error("expected one window, found " + std::to_string(mine.size()));
    return mine.front();
  }

  app_test::TempDir dir_{"window"};
  fs::path log_ = dir_ / "app.log";
  std::unique_ptr<test_support::XSession> x_;
};

TEST_F(WindowTest, OneWindowShowsThePanelAndClosesWithTheProcess) {
  const std::string binary = std::string(RELAYDECK_BINARY_DIR) + "/relaydeck";
  test_support::Child app({binary}, log_.string());
  const auto window = wait_window();
  EXPECT_EQ(window.width, 1150);
  EXPECT_EQ(window.height, 825);

  // The page's first status call came through the window's bridge.
  ASSERT_TRUE(eventually([&] { return !traced_status(log_).empty(); }, std::chrono::seconds(30)))
      << app_test::read_file(log_);
  EXPECT_TRUE(traced_status(log_).front().is_object());

  ASSERT_TRUE(eventually([&] { return app_test::is_true(traced_status(log_).back(), "rtmp"); },
                         std::chrono::seconds(10)));
  // Painted: more than a background colour or two.
  std::optional<test_support::Screenshot> shot;
  EXPECT_TRUE(eventually(
      [&] {
        shot = x_->screenshot(window.id);
        return shot && shot->distinct_colours() > 8;
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(shot);
  fs::create_directories(fs::path(RELAYDECK_BINARY_DIR) / "test-artifacts");
  shot->save_png(fs::path(RELAYDECK_BINARY_DIR) / "test-artifacts" / "window.png");

  const Json through_window = traced_status(log_).back();

  // A window manager's close: the process ends, quickly and cleanly.
  const auto asked = Clock::now();
  x_->request_close(window.id);
  const int status = app.wait_for(5000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_EQ(status, 0) << app_test::read_file(log_);
  EXPECT_LT(took.count(), 2000);
  EXPECT_TRUE(test_support::children_named("ffmpeg").empty());
  EXPECT_TRUE(eventually([&] { return x_->top_levels().empty(); }, std::chrono::seconds(2)));

  // The same document as the browser bridge answers, clock aside.
  app_test::AppProcess headless(dir_ / "data", dir_ / "headless");
  ASSERT_TRUE(headless.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  EXPECT_EQ(without_clock(headless.status()), without_clock(through_window));
}

}  // namespace
