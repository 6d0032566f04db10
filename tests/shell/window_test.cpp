// build/relaydeck with a display: the one main window, the panel painted in
// it, the page's commands through the window's bridge, and a close request
// that ends the whole process promptly. Runs under its own Xvfb and D-Bus.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "app_process.hpp"
#include "child_process.hpp"
#include "eventually.hpp"
#include "fake_obs.hpp"
#include "rtmp_destinations.hpp"
#include "shell/assets.hpp"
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

// The conditions read the window's log and the X server, so they are polled gently.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  return test_support::eventually(pred, limit, std::chrono::milliseconds(50));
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
    // Sanitizer builds: the toolkit's process-lifetime allocations are not leaks of ours.
    setenv("LSAN_OPTIONS",
           "suppressions=" RELAYDECK_TEST_SUPPORT "/lsan-gtk.supp:print_suppressions=0", 0);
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

  // A development server for `site` on `port`, once it serves (bounded wait).
  test_support::Child serve(const fs::path& site, int port) {
    const fs::path log = dir_ / ("dev-" + std::to_string(port) + ".log");
    test_support::Child dev({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                             "--directory", site.string(), std::to_string(port)},
                            log.string());
    if (!eventually(
            [&] { return app_test::read_file(log).find("Serving HTTP") != std::string::npos; },
            std::chrono::seconds(10)))
      throw std::runtime_error("the development server did not start");
    return dev;
  }

  // build/relaydeck with its window showing `url` in place of the embedded panel.
  test_support::Child relaydeck_showing(const std::string& url) {
    setenv("RELAYDECK_DEV_URL", url.c_str(), 1);
    test_support::Child app({std::string(RELAYDECK_BINARY_DIR) + "/relaydeck"}, log_.string());
    unsetenv("RELAYDECK_DEV_URL");
    return app;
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

  // And it goes on painting: the page shows the answers it gets.
  ASSERT_TRUE(eventually([&] { return app_test::is_true(traced_status(log_).back(), "rtmp"); },
                         std::chrono::seconds(10)));
  EXPECT_TRUE(eventually(
      [&] {
        auto later = x_->screenshot(window.id);
        if (!later || later->pixels == shot->pixels) return false;
        shot = later;
        return true;
      },
      std::chrono::seconds(10)));
  shot->save_png(fs::path(RELAYDECK_BINARY_DIR) / "test-artifacts" / "window.png");
  const Json through_window = traced_status(log_).back();

  // A window manager's close: the process ends, quickly and cleanly.
  const auto asked = Clock::now();
  x_->request_close(window.id);
  const int status = app.wait_for(5000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_EQ(status, 0) << app_test::read_file(log_);
  EXPECT_LT(took.count(), 2000);
  RecordProperty("close_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(test_support::children_named("ffmpeg").empty());
  EXPECT_TRUE(eventually([&] { return x_->top_levels().empty(); }, std::chrono::seconds(2)));

  // The same document as the browser bridge answers, clock aside.
  app_test::AppProcess headless(dir_ / "data", dir_ / "headless");
  ASSERT_TRUE(headless.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  EXPECT_EQ(without_clock(headless.status()), without_clock(through_window));
}

// Processes named `comm` whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent, const std::string& comm) {
  std::vector<pid_t> found;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == comm)
      found.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return found;
}

// The "report: JSON" lines of the probe host, by tag.
std::map<std::string, Json> reports(const fs::path& log) {
  std::map<std::string, Json> found;
  std::istringstream lines(app_test::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("report: ", 0) != 0) continue;
    auto doc = Json::parse(line.substr(8), nullptr, false);
    if (doc.is_object()) found[doc.value("tag", "")] = doc["value"];
  }
  return found;
}

std::size_t count_lines(const fs::path& log, const std::string& prefix) {
  std::size_t n = 0;
  std::istringstream lines(app_test::read_file(log));
  for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

std::string read_binary(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The types the page must get, written out rather than taken from the code under test.
std::string_view expected_type(std::string_view path) {
  static const std::map<std::string_view, std::string_view> kTypes{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
  };
  const auto dot = path.rfind('.');
  auto it = kTypes.find(dot == std::string_view::npos ? "" : path.substr(dot));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

const std::string kProbe = std::string(RELAYDECK_BINARY_DIR) + "/tests/shell/shell_window_probe";

TEST_F(WindowTest, PageIsHeldToItsOriginAndItsOwnFrame) {
  test_support::Child probe({kProbe}, log_.string());
  ASSERT_TRUE(
      eventually([&] { return reports(log_).count("stayed") == 1; }, std::chrono::seconds(40)))
      << app_test::read_file(log_);
  const Json r = reports(log_)["probe"];
  SCOPED_TRACE(r.dump());

  // The page's own calls are answered: results and the IPC layer's rejections.
  ASSERT_TRUE(r["status"].contains("value"));
  EXPECT_TRUE(r["status"]["value"].is_object());
  EXPECT_EQ(r["unknown"].value("error", "").rfind("unknown command", 0), 0u);

  // Plain HTTP to another origin is refused by the policy; HTTPS is allowed by
  // it (and then fails only because nothing listens there).
  EXPECT_TRUE(r["plainHttp"].contains("error"));
  EXPECT_TRUE(r["https"].contains("error"));
  bool http_refused = false, https_refused = false, frame_refused = false;
  for (const auto& v : r["violations"]) {
    const std::string uri = v.value("uri", ""), directive = v.value("directive", "");
    http_refused =
        http_refused || (uri.rfind("http://127.0.0.1:9", 0) == 0 && directive == "connect-src");
    https_refused = https_refused || uri.rfind("https://", 0) == 0;
    frame_refused = frame_refused || directive == "frame-src";
  }
  EXPECT_TRUE(http_refused);
  EXPECT_FALSE(https_refused);
  EXPECT_TRUE(frame_refused);  // even a frame of the page's own origin

  // A frame gets no invoke, and what it posts by itself is never answered:
  // the command does not run (the only configure calls are the reports).
  EXPECT_EQ(r["frameInvoke"], "undefined");
  if (r["frameChannel"] == "present") {
    EXPECT_FALSE(r["frameGuess"].contains("value") && r["frameGuess"]["value"] != "undefined");
    EXPECT_FALSE(r["frameNoToken"].contains("value") && r["frameNoToken"]["value"] != "undefined");
  }
  EXPECT_EQ(count_lines(log_, "ipc: configure"), 2u);

  // Leaving by script was refused and nothing went to the browser without a gesture.
  EXPECT_EQ(reports(log_)["stayed"], "relaydeck://app/");
  EXPECT_EQ(count_lines(log_, "open: "), 0u);

  // The embedded table through the page's origin: every built file with its
  // type and the policy, byte for byte; a path outside it is not found.
  // The build embeds several folders; the first that holds a path wins.
  std::set<std::string> on_disk;
  std::string dirs = RELAYDECK_ASSET_DIRS;
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t bar = std::min(dirs.find('|', start), dirs.size());
    const fs::path built = dirs.substr(start, bar - start);
    start = bar + 1;
    for (const auto& f : fs::recursive_directory_iterator(built)) {
      if (!f.is_regular_file()) continue;
      const std::string path = "/" + fs::relative(f.path(), built).generic_string();
      if (!on_disk.insert(path).second) continue;
      SCOPED_TRACE(path);
      const Json& a = r["assets"][path];
      ASSERT_TRUE(a.is_object());
      EXPECT_EQ(a["status"], 200);
      EXPECT_EQ(a["type"], std::string(expected_type(path)));
      EXPECT_EQ(a["csp"], std::string(shell::kContentSecurityPolicy));
      EXPECT_EQ(a["sha256"], sha256_hex(read_binary(f.path())));
    }
  }
  EXPECT_EQ(r["assets"].size(), on_disk.size() + 1);
  const Json& missing = r["assets"]["/no-such-file.js"];
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["csp"], std::string(shell::kContentSecurityPolicy));
}

const std::string kPanelHost =
    std::string(RELAYDECK_BINARY_DIR) + "/tests/shell/shell_window_panel";

// The real panel in WebKitGTK, whatever fonts the system has: its symbols are
// drawn (the ideographic space as one em of nothing, never a box; ● ■ ▣ ↗ × ·
// with ink, none of them the missing-glyph box), and the headline is the
// largest text at the window's first and smallest sizes. Screenshots of idle,
// live, live at 780 × 660 and one destination failing.
TEST_F(WindowTest, PanelDrawsItsSymbolsAndKeepsItsHeadlineLargest) {
  const fs::path go = dir_ / "go";
  fs::create_directories(go);
  setenv("PANEL_WINDOW_GO", go.c_str(), 1);
  test_support::Child host({kPanelHost}, log_.string());
  unsetenv("PANEL_WINDOW_GO");
  const auto window = wait_window();
  const fs::path artifacts = fs::path(RELAYDECK_BINARY_DIR) / "test-artifacts" / "panel";
  fs::create_directories(artifacts);
  auto reported = [&](const std::string& tag) {
    return eventually([&] { return reports(log_).count(tag) + reports(log_).count("error") > 0; },
                      std::chrono::seconds(40)) &&
           reports(log_).count(tag) == 1;
  };

  ASSERT_TRUE(reported("symbols")) << app_test::read_file(log_);
  const Json symbols = reports(log_)["symbols"];
  SCOPED_TRACE(symbols.dump());
  const double em = symbols.value("size", 0.0);
  ASSERT_EQ(symbols["glyphs"].size(), 7u);
  for (const auto& g : symbols["glyphs"]) {
    SCOPED_TRACE(g.dump());
    EXPECT_FALSE(g.value("box", true));
    if (g["code"] == "3000") {
      EXPECT_EQ(g.value("ink", -1), 0);
      EXPECT_NEAR(g.value("advance", 0.0), em, 1.0);
    } else {
      EXPECT_GT(g.value("ink", 0), 20);
      EXPECT_GT(g.value("advance", 0.0), 0.2 * em);
    }
  }
  const Json& space = symbols["space"];  // inside "●　Transmitir a todas"
  ASSERT_TRUE(space.is_object());
  EXPECT_NEAR(space.value("width", 0.0), space.value("fontSize", 0.0), 1.5);

  struct Moment {
    const char* tag;
    int width, height;  // the window's size for the moment after this one
  } moments[] = {{"idle", 0, 0}, {"live", 780, 660}, {"live-narrow", 1150, 825}, {"failing", 0, 0}};
  for (const auto& m : moments) {
    SCOPED_TRACE(m.tag);
    ASSERT_TRUE(reported(m.tag)) << app_test::read_file(log_);
    const Json sizes = reports(log_)[m.tag];
    EXPECT_GT(sizes.value("headline", 0.0), sizes.value("other", 0.0)) << sizes.dump();
    if (std::string(m.tag) == "live-narrow") {
      EXPECT_LE(sizes.value("width", 9999), 790) << sizes.dump();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the frame reported is on screen
    auto shot = x_->screenshot(window.id);
    ASSERT_TRUE(shot);
    shot->save_png(artifacts / ("window-" + std::string(m.tag) + "-" + std::to_string(shot->width) +
                                "x" + std::to_string(shot->height) + ".png"));
    if (m.width) x_->resize(window.id, m.width, m.height);
    std::ofstream(go / ("go-" + std::string(m.tag))).put('\n');
  }
  ASSERT_TRUE(reported("done")) << app_test::read_file(log_);
  EXPECT_EQ(reports(log_).count("error"), 0u) << app_test::read_file(log_);
  x_->request_close(window.id);
  EXPECT_EQ(host.wait_for(5000), 0);
}

// The development server's page gets the bridge; a page of any other origin
// never loads in the window.
TEST_F(WindowTest, DevelopmentPageGetsTheBridgeAndForeignFramesDoNotLoad) {
  const fs::path site = dir_ / "site", other = dir_ / "other";
  fs::create_directories(site);
  fs::create_directories(other);
  std::ofstream(site / "dev.html") << R"(<!doctype html><meta charset="utf-8"><body><script>
(async () => {
  const r = { invoke: typeof window.__relaydeck };
  r.status = await window.__relaydeck.invoke("status", {}).then((v) => typeof v, (e) => "error " + e);
  const f = document.createElement("iframe");
  f.src = "http://127.0.0.1:18082/foreign.html";
  document.body.appendChild(f);
  await new Promise((done) => setTimeout(done, 800));
  await window.__relaydeck.invoke("configure", { i: 0, url: "report", key: JSON.stringify({ tag: "dev", value: r }) });
})();
</script>)";
  std::ofstream(other / "foreign.html")
      << R"(<script>window.webkit.messageHandlers.relaydeck.postMessage(JSON.stringify(
{ name: "configure", args: { i: 0, url: "report", key: JSON.stringify({ tag: "foreign" }) } }));</script>)";
  test_support::Child dev({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                           "--directory", site.string(), "18081"},
                          (dir_ / "dev.log").string());
  test_support::Child foreign({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", other.string(), "18082"},
                              (dir_ / "foreign.log").string());
  for (const auto& log : {dir_ / "dev.log", dir_ / "foreign.log"})
    ASSERT_TRUE(eventually(
        [&] { return app_test::read_file(log).find("Serving HTTP") != std::string::npos; },
        std::chrono::seconds(10)));

  setenv("RELAYDECK_DEV_URL", "http://127.0.0.1:18081/dev.html", 1);
  test_support::Child probe({kProbe}, log_.string());
  unsetenv("RELAYDECK_DEV_URL");
  ASSERT_TRUE(eventually([&] { return reports(log_).count("dev") == 1; }, std::chrono::seconds(40)))
      << app_test::read_file(log_);
  const Json r = reports(log_)["dev"];
  EXPECT_EQ(r["invoke"], "object");
  EXPECT_EQ(r["status"], "object");
  EXPECT_EQ(reports(log_).count("foreign"), 0u);
  EXPECT_EQ(app_test::read_file(dir_ / "foreign.log").find("foreign.html"), std::string::npos);
}

// The window's close question, once it is shown (bounded wait).
std::optional<test_support::TopLevel> wait_question(test_support::XSession& x) {
  std::optional<test_support::TopLevel> found;
  eventually(
      [&] {
        for (auto& w : x.top_levels())
          if (w.title == "¿Detener la emisión?") found = w;
        return found.has_value();
      },
      std::chrono::seconds(10));
  return found;
}

// Closing the window in the middle of a broadcast: the page (from a
// development server, so it can drive the commands) sets OBS and one
// destination up and starts; the close request asks first and the show goes
// on; a signal meanwhile (SIGTERM) still ends the process, its FFmpeg
// children with it, within 2 s.
TEST_F(WindowTest, CloseWhileLiveAsksAndASignalStillEndsEverythingPromptly) {
  const std::string password = "obs-window-Pa55", key = "live-key-window-3c9a";
  test_support::RtmpDestinations destinations(dir_ / "nginx");  // SSL_CERT_FILE for the app too
  fake_obs::Options obs_options;
  obs_options.password = password;
  fake_obs::FakeObs obs(obs_options);

  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "live.html")
      << "<!doctype html><meta charset=\"utf-8\"><body><script>\n"
         "(async () => {\n  const invoke = window.__relaydeck.invoke;\n"
         "  setInterval(() => invoke(\"status\", {}), 150);\n"
         "  await invoke(\"configure\", { i: 8, url: \"\", key: \""
      << password << "\" });\n  await invoke(\"configure\", { i: 0, url: \""
      << test_support::RtmpDestinations::url(0) << "\", key: \"" << key
      << "\" });\n  await invoke(\"plan\", { modes: [1, 0, 0, 0, 0, 0, 0, 0], "
         "action: \"start\", single: false });\n})();\n</script>\n";
  auto dev = serve(site, 18083);
  auto app = relaydeck_showing("http://127.0.0.1:18083/live.html");
  const auto window = wait_window();
  ASSERT_TRUE(eventually(
      [&] {
        const auto docs = traced_status(log_);
        if (docs.empty()) return false;
        const Json& ports = docs.back()["ports"];
        return ports.is_object() && ports.contains("0") &&
               ports["0"].value("state", "") == "En directo";
      },
      std::chrono::seconds(60)))
      << app_test::read_file(log_);
  const auto relaying = children_of(app.pid(), "ffmpeg");
  ASSERT_FALSE(relaying.empty());
  const auto publisher = test_support::children_named("ffmpeg");  // the fake OBS's own FFmpeg

  x_->request_close(window.id);
  const auto question = wait_question(*x_);
  ASSERT_TRUE(question) << "no close question while live";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(app.running()) << "a close request while live ended the show unasked";
  EXPECT_TRUE(app_test::is_true(traced_status(log_).back(), "armed"));

  const auto asked = Clock::now();
  ::kill(app.pid(), SIGTERM);
  const int status = app.wait_for(5000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took.count(), 2000);
  RecordProperty("close_ms", static_cast<int>(took.count()));
  // Gone, not orphaned (an orphan would have come to this process).
  for (pid_t p : relaying) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(p))) << p;
  for (pid_t p : test_support::children_named("ffmpeg"))
    EXPECT_NE(std::find(publisher.begin(), publisher.end(), p), publisher.end()) << p;
  const std::string log = app_test::read_file(log_);
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
}

// Whether the page has marked `what`: it calls a command of that name, which
// the bridge refuses, and the debug trace shows the call.
bool marked(const fs::path& log, const std::string& what) {
  return app_test::read_file(log).find("ipc: mark_" + what + " ") != std::string::npos;
}

// The real panel in the real window, live on two destinations: "■　Detener
// todo" asks in the page (photographed at the initial and the minimum size);
// the close button asks in the window's own dialog, whose default (Escape)
// keeps the show; answering "Detener y cerrar" ends the process, and its
// FFmpeg children, within 2 s. The panel comes from a development server
// (the built panel plus a script that clicks through it as a producer would).
TEST_F(WindowTest, ClosingTheLivePanelAsksInTheWindowAndAnsweringEndsIt) {
  const std::string password = "obs-window-Pa55", key = "live-key-window-7d2b";
  test_support::RtmpDestinations destinations(dir_ / "nginx");
  fake_obs::Options obs_options;
  obs_options.password = password;
  fake_obs::FakeObs obs(obs_options);

  const fs::path site = dir_ / "panel";
  fs::copy(fs::path(RELAYDECK_BINARY_DIR) / "ui-dist", site, fs::copy_options::recursive);
  std::string index = app_test::read_file(site / "index.html");
  const auto body_end = index.rfind("</body>");
  ASSERT_NE(body_end, std::string::npos);
  index.insert(body_end, "<script src=\"/drive.js\" defer></script>");
  std::ofstream(site / "index.html", std::ios::trunc) << index;
  std::ofstream(site / "drive.js")
      << "(async () => {\n"
         "  const invoke = (name, args) => window.__relaydeck.invoke(name, args);\n"
         "  const mark = (what) => invoke(\"mark_\" + what, {}).catch(() => {});\n"
         "  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));\n"
         "  const until = async (test) => { while (!(await test())) await sleep(100); };\n"
         "  const $ = (q) => document.querySelector(q);\n"
         "  await until(async () => (await invoke(\"status\", {})).rtmp === true);\n"
         "  await invoke(\"configure\", { i: 8, url: \"\", key: \""
      << password << "\" });\n  await invoke(\"configure\", { i: 4, url: \""
      << test_support::RtmpDestinations::url(4) << "\", key: \"" << key
      << "-4\" });\n  await invoke(\"configure\", { i: 7, url: \""
      << test_support::RtmpDestinations::url(7) << "\", key: \"" << key
      << "-7\" });\n"
         "  for (const name of [\"Twitch\", \"RTMPS propio\"])\n"
         "    $(`article[aria-label=\"${name}\"] [role=switch]`).click();\n"
         "  await until(() => !$(\".transmit\").disabled);\n"
         "  $(\".transmit\").click();\n"
         "  await until(() => document.querySelectorAll(\".card.live\").length === 2);\n"
         "  $(\".transmit\").click();\n"
         "  await until(() => $(\"dialog.confirm-stop\")?.open);\n"
         "  await sleep(800);\n"
         "  await mark(\"confirm\");\n"
         "  await until(() => !$(\"dialog.confirm-stop\").open);\n"
         "  await mark(\"kept\");\n"
         "})();\n";
  auto dev = serve(site, 18084);
  auto app = relaydeck_showing("http://127.0.0.1:18084/");
  const auto window = wait_window();

  // The page's own question, photographed as the producer sees it.
  ASSERT_TRUE(eventually([&] { return marked(log_, "confirm"); }, std::chrono::seconds(90)))
      << app_test::read_file(log_);
  const fs::path shots = fs::path(RELAYDECK_BINARY_DIR) / "test-artifacts" / "panel";
  fs::create_directories(shots);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // painted, not only laid out
  auto shot = x_->screenshot(window.id);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->save_png(shots / "window-stop-confirm-1150x825.png"));
  x_->resize(window.id, 780, 660);
  ASSERT_TRUE(eventually(
      [&] {
        auto small = x_->screenshot(window.id);
        if (!small || small->width != 780 || small->height != 660) return false;
        shot = small;
        return true;
      },
      std::chrono::seconds(10)));
  std::this_thread::sleep_for(
      std::chrono::milliseconds(1200));  // the page's layout of the new size
  shot = x_->screenshot(window.id);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->save_png(shots / "window-stop-confirm-780x660.png"));
  x_->resize(window.id, 1150, 825);

  // Escape answers the page's question with its default: the show goes on.
  x_->focus(window.id);
  x_->press({"Escape"});
  ASSERT_TRUE(eventually([&] { return marked(log_, "kept"); }, std::chrono::seconds(10)));
  EXPECT_TRUE(app_test::is_true(traced_status(log_).back(), "armed"));
  const auto relaying = children_of(app.pid(), "ffmpeg");
  ASSERT_FALSE(relaying.empty());

  // The close button asks in the window's own dialog; its default keeps the show.
  x_->request_close(window.id);
  auto question = wait_question(*x_);
  ASSERT_TRUE(question) << "no close question while live";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  if (auto q = x_->screenshot(question->id)) {
    EXPECT_TRUE(q->save_png(shots / "window-close-question.png"));
  }
  ASSERT_TRUE(app.running());
  x_->focus(question->id);
  x_->press({"Escape"});
  EXPECT_TRUE(eventually(
      [&] {
        for (auto& w : x_->top_levels())
          if (w.title == "¿Detener la emisión?") return false;
        return true;
      },
      std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(app.running()) << "the default answer ended the show";
  EXPECT_TRUE(app_test::is_true(traced_status(log_).back(), "armed"));

  // Asked again and answered "Detener y cerrar" (its mnemonic): everything ends promptly.
  x_->request_close(window.id);
  question = wait_question(*x_);
  ASSERT_TRUE(question);
  x_->focus(question->id);
  const auto answered = Clock::now();
  x_->press({"Alt_L", "d"});
  const int status = app.wait_for(5000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered);
  EXPECT_EQ(status, 0) << app_test::read_file(log_);
  EXPECT_LT(took.count(), 2000);
  RecordProperty("answer_to_exit_ms", static_cast<int>(took.count()));
  for (pid_t p : relaying) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(p))) << p;
  const std::string log = app_test::read_file(log_);
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
}

}  // namespace
