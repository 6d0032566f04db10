// Shared set-up of the platform-account tests: a private directory, the
// in-memory vault, the fake browser first on PATH, and commands run on a
// multi-threaded runtime (each on its own strand, as the dispatcher runs them).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/strand.hpp>

#include "core/runtime.hpp"
#include "eventually.hpp"
#include "fake_platforms.hpp"
#include "spawn_future.hpp"
#include "temp_dir.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace accounts_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

using test_support::TempDir;

// The fake browser (tests/platforms/support/fake-xdg-open) as `xdg-open`,
// first on PATH, recording into this directory.
class FakeBrowser {
 public:
  explicit FakeBrowser(const fs::path& dir) : dir_(dir / "browser") {
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(fs::path(RELAYDECK_TEST_SUPPORT) / "fake-xdg-open",
                       dir_ / "bin" / "xdg-open");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_BROWSER_LOG", log().c_str(), 1);
    ::unsetenv("FAKE_BROWSER_EXIT");
    ::unsetenv("FAKE_BROWSER_HOLD");
    // No desktop portal unless a test brings its own bus: a session of the
    // machine running the tests would open a real browser.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    old_bus_ = bus ? std::optional<std::string>(bus) : std::nullopt;
    use_session_bus("unix:path=" + (dir_ / "no-session-bus").string());
  }
  ~FakeBrowser() {
    if (old_bus_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("FAKE_BROWSER_HOLD");
    ::unsetenv("FAKE_BROWSER_EXIT");
  }
  fs::path log() const { return dir_ / "urls"; }
  std::vector<std::string> urls() const { return lines_of(log()); }
  std::vector<std::string> redirects() const { return lines_of(dir_ / "urls.redirects"); }
  std::string answer() const { return slurp(dir_ / "urls.answer"); }
  bool finished() const { return fs::exists(dir_ / "urls.done"); }

  // The browser waits for release() before its callback request.
  void hold() { ::setenv("FAKE_BROWSER_HOLD", (dir_ / "go").c_str(), 1); }
  void release() { std::ofstream(dir_ / "go") << "go\n"; }
  void use_session_bus(const std::string& address) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void fail_with(int code) { ::setenv("FAKE_BROWSER_EXIT", std::to_string(code).c_str(), 1); }

  // Waits until the browser has been handed `n` addresses.
  bool wait_for_urls(std::size_t n, std::chrono::milliseconds limit = 10s) const {
    return test_support::eventually([&] { return urls().size() >= n; }, limit);
  }
  bool wait_for_redirect(std::chrono::milliseconds limit = 10s) const {
    return test_support::eventually([&] { return !redirects().empty(); }, limit);
  }

 private:
  fs::path dir_;
  std::string old_path_;
  std::optional<std::string> old_bus_;
};

// The query of `url` as name/value pairs.
inline std::map<std::string, std::string> query_of(const std::string& url) {
  const auto q = url.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>{}
                                : fake_platforms::decode_form(url.substr(q + 1));
}

inline std::shared_ptr<vault::MemoryStore> fresh_vault() {
  auto store = std::make_shared<vault::MemoryStore>();
  vault::install(store);
  return store;
}

// Starts a command task on `runtime` (its own strand) and hands back its future.
template <class T>
std::future<T> start(core::Runtime& runtime, core::Task<T> task) {
  return test_support::spawn_future(boost::asio::make_strand(runtime.executor()), std::move(task));
}

template <class T>
T run(core::Runtime& runtime, core::Task<T> task) {
  return start(runtime, std::move(task)).get();
}

}  // namespace accounts_test
