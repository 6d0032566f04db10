// The system URL opener (the desktop portal on a private session bus, or
// xdg-open on PATH, the fake one here) and `portal`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "accounts_support.hpp"
#include "bus_session.hpp"
#include "core/commands.hpp"
#include "core/context.hpp"
#include "core/task_set.hpp"
#include "fake_portal.hpp"
#include "platforms/accounts.hpp"
#include "platforms/url_opener.hpp"

namespace {

using namespace accounts_test;

class Opener : public ::testing::Test {
 protected:
  TempDir dir{"opener"};
  FakeBrowser browser{dir.path()};
  core::Runtime runtime{2};
  core::StatusDocument state;
  core::TaskSet openers{runtime.executor()};

  // The openers still running end before the state they report into.
  ~Opener() override { run(runtime, openers.shutdown()); }

  core::Answer portal(std::uint32_t i) { return platforms::portal_command({i}, state, openers); }
  bool failure_reported() { return state.snapshot().contains(platforms::kBrowserFailedAt); }

  // `xdg-open` first on PATH, as the shell script `body`; the PATH comes back with the fixture.
  void opener_script(const std::string& body) {
    const fs::path bin = dir / "opener-bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << body;
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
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
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime_dir = runtime_dir ? runtime_dir : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  const bool present = platforms::url_opener_present();
  auto none = portal(0);  // nothing at all to open with: told at once
  ::setenv("PATH", saved.c_str(), 1);
  if (runtime_dir) ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "BROWSER");
  EXPECT_FALSE(present);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "BROWSER");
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
    auto a = portal(i);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "ID");
  }
  EXPECT_TRUE(browser.urls().empty());
  for (std::uint32_t i = 0; i < 7; ++i) {
    auto a = portal(i);
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->is_null());
    ASSERT_TRUE(browser.wait_for_urls(i + 1));  // opened in the background, one by one here
  }
  auto again = portal(1);  // every call opens again
  ASSERT_TRUE(again);
  ASSERT_TRUE(browser.wait_for_urls(8));
  auto urls = browser.urls();
  ASSERT_EQ(urls.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(urls.begin(), urls.begin() + 7), expected);
  EXPECT_EQ(urls[7], expected[1]);
  EXPECT_TRUE(urls[1].ends_with("/live/producer/"));
  EXPECT_FALSE(failure_reported());
}

// The opener's failure comes after `portal` has answered: the status
// document carries it to the panel, a fresh clock value for every failure.
TEST_F(Opener, APortalOpenerThatFailsIsReportedInTheStatus) {
  browser.fail_with(1);
  auto a = portal(0);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(test_support::eventually([&] { return failure_reported(); }, 5s));
  const auto first = state.snapshot()[platforms::kBrowserFailedAt];
  EXPECT_TRUE(first.is_number_unsigned());
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(portal(2));
  EXPECT_TRUE(test_support::eventually(
      [&] { return state.snapshot()[platforms::kBrowserFailedAt] != first; }, 5s));
}

// An opener still busy at the limit (xdg-open's generic fallback running a
// browser in the foreground) has handed the address over: not a failure; it
// is stopped being waited for and that one process is gone. `portal` does not
// wait for it at all.
TEST_F(Opener, AnOpenerStillRunningAtTheLimitCountsAsOpenedAndIsStopped) {
  const fs::path pid_file = dir / "hanging.pid";
  opener_script("echo $$ > '" + pid_file.string() + "'\nexec sleep 100000\n");
  auto gone = [&] {
    const pid_t pid = std::stoi(slurp(pid_file));
    return ::kill(pid, 0) != 0 && errno == ESRCH;  // killed and reaped
  };

  auto started = std::chrono::steady_clock::now();
  auto opened = run(runtime, platforms::open_url("https://example.test/"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, platforms::kOpenerLimit);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(gone());
  fs::remove(pid_file);

  started = std::chrono::steady_clock::now();
  auto a = portal(0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(pid_file); }, 5s));
  EXPECT_FALSE(gone());
  ASSERT_TRUE(test_support::eventually([&] { return !slurp(pid_file).empty() && gone(); }, 10s));
  EXPECT_FALSE(failure_reported());
  EXPECT_TRUE(browser.urls().empty());  // the fake browser behind it was never reached
}

// The shell's thread answers `status` while an opener takes 4 s: `portal`
// only starts it there. The panel's side posts a status call every 20 ms to
// that thread and measures how long each waits for its answer.
TEST_F(Opener, StatusKeepsAnsweringWhileASlowOpenerRuns) {
  const fs::path finished = dir / "opener-finished";
  opener_script("sleep 4\necho \"$1\" > '" + finished.string() + "'\n");
  core::Context context;
  core::Handlers handlers = core::placeholder_handlers();
  handlers.portal = [&](core::PortalArgs args) {
    return platforms::portal_command(args, context.STATE, openers);
  };
  core::Dispatcher dispatcher(std::move(handlers), runtime.executor(), context);

  boost::asio::io_context shell;
  auto work = boost::asio::make_work_guard(shell);
  std::thread shell_thread([&] { shell.run(); });
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  Clock::duration worst{};
  std::size_t answered = 0;
  std::optional<core::Outcome> portal_outcome;
  auto call = [&](std::string name, core::Json args) {
    const auto sent = Clock::now();
    boost::asio::post(shell, [&, name, args, sent] {
      dispatcher.dispatch(name, args, [&, name, sent](core::Outcome o) {
        std::lock_guard lock(mutex);
        worst = std::max(worst, Clock::now() - sent);
        if (name == "portal") portal_outcome = std::move(o);
        ++answered;
      });
    });
  };
  call("portal", {{"i", 4}});
  const auto began = Clock::now();
  std::size_t sent = 1;
  while (!fs::exists(finished) && Clock::now() - began < 10s) {
    call("status", core::Json::object());
    ++sent;
    std::this_thread::sleep_for(20ms);
  }
  const auto opener_ran = Clock::now() - began;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return answered == sent;
      },
      10s));
  work.reset();
  shell_thread.join();
  run(runtime, openers.shutdown());  // before the context it would report into
  std::printf("%zu calls while a 4 s opener ran (%.0f ms): slowest answer after %.2f ms\n", sent,
              std::chrono::duration<double, std::milli>(opener_ran).count(),
              std::chrono::duration<double, std::milli>(worst).count());
  EXPECT_LT(worst, 100ms);
  EXPECT_GE(opener_ran, 3900ms);
  ASSERT_TRUE(portal_outcome);
  EXPECT_EQ(portal_outcome->kind, core::Outcome::Kind::ok);
  EXPECT_EQ(slurp(finished), "https://dashboard.twitch.tv/\n");
  EXPECT_FALSE(context.STATE.snapshot().contains(platforms::kBrowserFailedAt));
}

// A session bus that takes the connection and then says nothing: past the
// limit no portal has answered, and xdg-open gets the address.
TEST_F(Opener, AStalledSessionBusFallsBackToXdgOpenAfterTheLimit) {
  const fs::path socket_path = dir / "stalled-bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof at.sun_path);
  std::strcpy(at.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  browser.use_session_bus("unix:path=" + socket_path.string());
  const auto started = std::chrono::steady_clock::now();
  auto opened = run(runtime, platforms::open_url("https://example.test/stalled"));
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(listener);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_GE(took, platforms::kOpenerLimit);
  EXPECT_LT(took, platforms::kOpenerLimit + 3s);
  EXPECT_EQ(browser.urls(), std::vector<std::string>{"https://example.test/stalled"});
}

// With a desktop portal on the session bus the address travels in a D-Bus
// message: xdg-open never runs. Its own refusal is "BROWSER"; a bus on which
// nobody owns the portal's name falls back to xdg-open.
class DesktopPortal : public Opener {
 protected:
  void SetUp() override {
    std::string why;
    bus = vault_test::BusSession::start({}, &why);
    ASSERT_TRUE(bus) << why;
    browser.use_session_bus(bus->address());
  }
  std::unique_ptr<vault_test::BusSession> bus;
};

TEST_F(DesktopPortal, TakesTheAddressAndXdgOpenIsNotRun) {
  FakePortal desktop(bus->address());
  const std::string url = "https://www.facebook.com/live/producer/?x=1&y=a%20b";
  auto opened = run(runtime, platforms::open_url(url));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(desktop.uris(), std::vector<std::string>{url});
  ASSERT_TRUE(portal(5));
  ASSERT_TRUE(desktop.wait_for_uris(2, 5s));
  EXPECT_EQ(desktop.uris()[1], "https://dashboard.kick.com/channel/stream");
  EXPECT_TRUE(browser.urls().empty());
  EXPECT_FALSE(failure_reported());
}

TEST_F(DesktopPortal, ItsRefusalIsBrowserWithoutXdgOpen) {
  FakePortal desktop(bus->address());
  desktop.refuse();
  auto opened = run(runtime, platforms::open_url("https://example.test/"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "BROWSER");
  EXPECT_EQ(desktop.uris().size(), 1u);
  EXPECT_TRUE(browser.urls().empty());
}

// The request's Response after the call: a failure (or the chooser
// cancelled) is "BROWSER", reported in the status for `portal`; no Response
// within the limit (a chooser left open) counts as opened.
TEST_F(DesktopPortal, ItsLaterResponseDecides) {
  FakePortal desktop(bus->address());
  for (int response : {2, 1}) {
    desktop.respond_with(response);
    auto opened = run(runtime, platforms::open_url("https://example.test/"));
    ASSERT_FALSE(opened) << response;
    EXPECT_EQ(opened.error(), "BROWSER");
  }
  ASSERT_TRUE(portal(6));
  EXPECT_TRUE(test_support::eventually([&] { return failure_reported(); }, 5s));
  desktop.respond_with(-1);
  const auto started = std::chrono::steady_clock::now();
  auto unanswered = run(runtime, platforms::open_url("https://example.test/"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, platforms::kOpenerLimit - 100ms);
  EXPECT_TRUE(unanswered) << unanswered.error();
  EXPECT_EQ(desktop.uris().size(), 4u);
  EXPECT_TRUE(browser.urls().empty());
}

TEST_F(DesktopPortal, ABusWithoutThePortalFallsBackToXdgOpen) {
  auto opened = run(runtime, platforms::open_url("https://example.test/fallback"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(browser.urls(), std::vector<std::string>{"https://example.test/fallback"});
}

}  // namespace
