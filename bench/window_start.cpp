// Start-up of the window under a private Xvfb: time from start to the window
// being mapped and to the panel's first paint (a screenshot that is more than
// a background), the memory (PSS) of the application process and, apart, of
// WebKit's own processes, and the time a close request takes to end it all.
//
//   build/bench/bench_window_start [runs]     (default 5; prints each run and the medians)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "x_session.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Proportional set size of one process, in KiB.
long pss_kib(pid_t pid) {
  // Returns 0 when the process is gone or its file cannot be read. The colon in the prefix keeps
  // out longer field names such as Pss_Anon.
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

// Every descendant of `root`, with its command name.
std::map<pid_t, std::string> descendants(pid_t root) {
  // Takes one snapshot of all processes as pid to parent and name, then looks for ancestry in it,
  // so grandchildren are found as well as direct children.
  std::map<pid_t, std::pair<pid_t, std::string>> all;
  for (auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process can end between the directory listing and this read; it is then left out.
    if (!std::getline(stat, line)) continue;
    // A command name may itself hold spaces and brackets, so it runs from the first opening to the
    // last closing one. In "42 (a) b) S 7" the name is "a) b", and the fields after it give state
    // S and parent 7.
    const auto open = line.find('('), close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    all[std::stoi(name)] = {ppid, line.substr(open + 1, close - open - 1)};
  }
  std::map<pid_t, std::string> found;
  for (auto& [pid, info] : all) {
    // Climbs from parent to parent until it meets root, pid 1 or a parent not in the snapshot. It
    // starts at the parent, so root itself is not in the result.
    for (pid_t up = info.first; up > 1 && all.count(up); up = all[up].first)
      if (up == root) {
        found[pid] = info.second;
        break;
      }
  }
  return found;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sorts its own copy, leaving the caller's order alone. For an even count it takes the upper
// middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const fs::path dir = fs::path(RELAYDECK_BINARY_DIR) / "bench-tmp" / "window";
  // Clears what an earlier benchmark left. The directories are then made once for all runs, so the
  // first run starts with empty ones and later runs find what the earlier ones stored.
  fs::remove_all(dir);
  test_support::XSession x(dir / "x");
  for (const char* sub : {"home", "data", "cache", "config", "runtime"})
    fs::create_directories(dir / sub);
  // The XDG specification requires the runtime directory to be accessible to its owner alone.
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  // The environment is set before the first application start and points display, session bus and
  // user directories at the private ones, away from the user's own.
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", x.bus_address().c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("RELAYDECK_DEV_URL");
  unsetenv("RELAYDECK_LOG");

  std::vector<double> mapped, painted, own, webkit, closed;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    test_support::Child app({std::string(RELAYDECK_BINARY_DIR) + "/relaydeck"},
                            (dir / "app.log").string());
    unsigned long window = 0;
    double t_mapped = 0, t_painted = 0;
    // Looks again about every 5 ms for up to 30 seconds. A moment that is not reached in that time
    // stays 0.
    while (ms_since(start) < 30000 && !t_painted) {
      if (!window)
        for (auto& w : x.top_levels())
          if (w.title == "VARNEK RELAYDECK") {
            window = w.id;
            t_mapped = ms_since(start);
          }
      if (window) {
        auto shot = x.screenshot(window);
        // The time is taken after the screenshot has been captured and counted, so their cost is
        // part of it. More than 8 distinct colours counts as painted.
        if (shot && shot->distinct_colours() > 8) t_painted = ms_since(start);
      }
      if (!t_painted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Settled: the page has polled for a while.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double own_mib = pss_kib(app.pid()) / 1024.0;
    double webkit_mib = 0;
    std::string names;
    // The application's own process is not among its descendants, so the two figures do not
    // overlap. PSS divides shared pages among their users, which makes the sum meaningful.
    for (auto& [pid, comm] : descendants(app.pid())) {
      webkit_mib += pss_kib(pid) / 1024.0;
      names += " " + comm;
    }
    // Taken before the request is sent, so the figure covers both its delivery and the shutdown.
    const auto asked = Clock::now();
    x.request_close(window);
    app.wait_for(5000);
    const double t_close = ms_since(asked);
    std::printf(
        "run %d: mapped %.0f ms, first painted panel %.0f ms, PSS relaydeck %.1f MiB, WebKit's "
        "processes %.1f MiB (%s ), close %.0f ms\n",
        run + 1, t_mapped, t_painted, own_mib, webkit_mib, names.c_str(), t_close);
    mapped.push_back(t_mapped);
    painted.push_back(t_painted);
    own.push_back(own_mib);
    webkit.push_back(webkit_mib);
    closed.push_back(t_close);
  }
  std::printf(
      "median of %d: mapped %.0f ms, first painted panel %.0f ms, PSS relaydeck %.1f MiB, WebKit's "
      "processes %.1f MiB, close %.0f ms\n",
      runs, median(mapped), median(painted), median(own), median(webkit), median(closed));
  // Removes just the home directory; the application log and the other directories stay for
  // inspection until the next start clears them.
  fs::remove_all(dir / "home");
  return 0;
}
