// scripts/setup against stand-ins for apt-get, dpkg-query, systemctl, sudo
// and the process killers (found first on PATH; nothing is installed), with
// a real nginx of "the user's" running meanwhile: what each path installs,
// and that it leaves alone every service and process it did not install.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;

// Goes two directories up from the fixtures path, as /a/b/c gives /a; the scripts directory is
// looked up beneath the result.
const fs::path kSource = fs::path(RELAYDECK_TEST_FIXTURES).parent_path().parent_path();

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is made executable or run. Existing content is replaced.
  std::ofstream(p) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A copy of the project's scripts in a scratch tree (no ui/, so no npm run),
// and a directory of stand-in commands that log what they were asked.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "scripts");
    fs::create_directories(stubs_);
    // copy_file throws if the target exists, so each test needs the tree that TearDown removed
    // after the one before.
    fs::copy_file(kSource / "scripts" / "setup", root_ / "scripts" / "setup");
    fs::permissions(root_ / "scripts" / "setup", fs::perms::owner_all, fs::perm_options::add);
    write_file(stubs_ / "installed", "");
    // dpkg-query -W -f='${Status}' PACKAGE
    write_file(stubs_ / "dpkg-query",
               "#!/bin/sh\nfor p; do :; done\n"
               "grep -qx \"$p\" \"$STUBS/installed\" || exit 1\nprintf 'install ok installed'\n",
               true);
    // apt-get install marks its packages installed, nginx's common files with nginx-light.
    write_file(stubs_ / "apt-get",
               "#!/bin/sh\necho \"apt-get $*\" >>\"$STUBS/log\"\n[ \"$1\" = install ] || exit 0\n"
               "for p; do case \"$p\" in -*|install) ;; *) echo \"$p\" >>\"$STUBS/installed\";\n"
               "  [ \"$p\" = nginx-light ] && echo nginx-common >>\"$STUBS/installed\";; esac; done\nexit 0\n",
               true);
    // These only record their name and arguments. Any call to one of them therefore shows up in
    // interventions() while no real service or process is touched.
    for (const char* name : {"systemctl", "pkill", "killall", "service", "invoke-rc.d"})
      write_file(stubs_ / name, std::string("#!/bin/sh\necho \"") + name + " $*\" >>\"$STUBS/log\"\n", true);
    write_file(stubs_ / "sudo", "#!/bin/sh\nexec \"$@\"\n", true);
    write_file(stubs_ / "npm", "#!/bin/sh\nexit 0\n", true);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ignored);
  }

  void mark_installed(const std::vector<std::string>& packages) {
    std::ofstream out(stubs_ / "installed", std::ios::app);
    for (const auto& p : packages) out << p << "\n";
  }

  // Runs scripts/setup with `args`; its exit status.
  int run(const std::string& args) {
    const std::string command = "cd " + root_.string() + " && env STUBS=" + stubs_.string() +
                                " PATH=" + stubs_.string() + ":/usr/bin:/bin scripts/setup " + args + " >" +
                                (dir_ / "out").string() + " 2>&1";
    // On POSIX this is a wait status, not the plain exit code: a script that exits with 1 gives
    // 256. Comparing with 0 is still right for success.
    return std::system(command.c_str());
  }

  std::vector<std::string> log() const {
    // The log grows over all runs within one test, so a second run() sees the first run's lines as
    // well.
    std::vector<std::string> lines;
    std::istringstream in(read_file(stubs_ / "log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::set<std::string> apt_installs() const {
    // "apt-get install -y cmake" gives just cmake: options and the two command words are dropped.
    // Lines such as "apt-get update" are passed over, and the set folds repeated requests into
    // one.
    std::set<std::string> out;
    for (const auto& line : log()) {
      auto w = words(line);
      if (w.size() > 1 && w[0] == "apt-get" && w[1] == "install")
        for (auto& p : w)
          if (p[0] != '-' && p != "apt-get" && p != "install") out.insert(p);
    }
    return out;
  }
  // Every call that could stop, disable or kill something.
  std::vector<std::string> interventions() const {
    std::vector<std::string> out;
    for (const auto& line : log())
      if (line.rfind("apt-get", 0) != 0) out.push_back(line);
    return out;
  }

  // The process id keeps test processes running side by side apart. root_ and stubs_ are built
  // from dir_, so dir_ must stay declared first.
  fs::path dir_ = fs::path(RELAYDECK_BINARY_DIR) / "test-tmp" / ("setup-" + std::to_string(::getpid()));
  fs::path root_ = dir_ / "repo";
  fs::path stubs_ = dir_ / "stubs";
};

// Checked in both directions: none may be requested by a plain run, and all must be requested with
// --tests.
const std::vector<std::string> kTestPeers = {"nginx-light", "libnginx-mod-rtmp", "libnginx-mod-stream",
                                             "chromium",    "xvfb",              "gnome-keyring",
                                             "dbus",        "libgtest-dev",      "googletest",
                                             "libgmock-dev", "libbenchmark-dev"};

TEST_F(Setup, RunPathInstallsNoTestPeer) {
  ASSERT_EQ(run(""), 0) << read_file(dir_ / "out");
  const auto installs = apt_installs();
  for (const char* needed :
       {"g++-12", "cmake", "openssl", "libwebkit2gtk-4.1-dev", "libsecret-1-dev", "ffmpeg", "nodejs"})
    EXPECT_TRUE(installs.count(needed)) << needed;
  for (const auto& peer : kTestPeers) EXPECT_FALSE(installs.count(peer)) << peer;
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(interventions().empty()) << interventions().front();
}

TEST_F(Setup, TestPathInstallsThePeersAndTouchesNoService) {
  ASSERT_EQ(run("--tests"), 0) << read_file(dir_ / "out");
  const auto installs = apt_installs();
  for (const auto& peer : kTestPeers) EXPECT_TRUE(installs.count(peer)) << peer;
  EXPECT_TRUE(installs.count("cmake"));
  EXPECT_TRUE(interventions().empty()) << interventions().front();
}

// The user's nginx (another flavour, its service enabled) runs throughout,
// with other packages missing on both paths.
TEST_F(Setup, UsersNginxKeepsRunningAndEnabled) {
  // nginx-light is not marked installed, so a script that looked only for that package would
  // request it and fail the check below.
  mark_installed({"nginx-full", "nginx-common", "libnginx-mod-rtmp"});
  fs::create_directories(dir_ / "nginx" / "logs");
  // With the daemon and master process off, nginx stays one foreground process, so the child
  // handle follows the server itself. Its pid file and error log lie in the scratch directory.
  write_file(dir_ / "nginx" / "nginx.conf",
             "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\ndaemon off;\nmaster_process off;\n"
             "error_log " + (dir_ / "nginx" / "error.log").string() + ";\npid " +
                 (dir_ / "nginx" / "nginx.pid").string() +
                 ";\nevents {}\nstream { server { listen 127.0.0.1:18088; return ok; } }\n");
  test_support::Child nginx({"nginx", "-p", (dir_ / "nginx").string(), "-c", (dir_ / "nginx" / "nginx.conf").string()},
                            (dir_ / "nginx" / "stdout").string());
  // Waits at most 500 * 10 ms = 5 s for the pid file, which shows that nginx has come up.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "nginx" / "nginx.pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir_ / "nginx" / "nginx.pid") && nginx.running()) << read_file(dir_ / "nginx" / "error.log");
  // Both passes share the package list and the log: what the first pass installs is present for
  // the second, and the second pass's checks cover both runs.
  for (const char* args : {"", "--tests"}) {
    SCOPED_TRACE(args);
    ASSERT_EQ(run(args), 0) << read_file(dir_ / "out");
    EXPECT_FALSE(apt_installs().count("nginx-light")) << "would replace the user's nginx";
    EXPECT_TRUE(interventions().empty()) << interventions().front();
    EXPECT_TRUE(nginx.running());
  }
}

TEST_F(Setup, NothingInTheScriptsKillsByName) {
  // Reads the project's own scripts directory, not the scratch copy, so files besides setup are
  // covered too.
  for (const auto& entry : fs::directory_iterator(kSource / "scripts")) {
    SCOPED_TRACE(entry.path().filename().string());
    // Words are split at whitespace and compared whole, so "pkill -f name" fails the test.
    for (const auto& w : words(read_file(entry.path()))) {
      EXPECT_NE(w, "pkill");
      EXPECT_NE(w, "killall");
    }
  }
}

}  // namespace
