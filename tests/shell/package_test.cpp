// The Debian package as `cpack -G DEB` makes it: its dependencies and files,
// lintian's verdict, its real Installed-Size, unpacked into a private root
// (dpkg -x) with the installed program started headless going live once (to
// see that it runs the FFmpeg beside itself), then installed with apt-get
// into a throwaway copy of the system, started from /usr/bin, and purged.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_process.hpp"
#include "child_process.hpp"
#include "fake_obs.hpp"
#include "rtmp_destinations.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::Json;
using test_support::RtmpDestinations;
using test_support::run_output;

std::string field(const std::string& control, const std::string& name) {
  std::istringstream lines(control);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(" " + name + ": ", 0) == 0) return line.substr(name.size() + 3);
  return {};
}

// The FFmpeg children of `parent`, as the paths they were started by.
std::vector<std::string> ffmpeg_children(pid_t parent) {
  std::vector<std::string> found;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(ffmpeg)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    found.push_back(argv0);
  }
  return found;
}

TEST(Package, DebInstallsBesideItsProgramsAndRunsFfmpegFromThere) {
  app_test::TempDir dir("package");
  const fs::path out = dir / "out", root = dir / "root";
  int status = -1;
  const std::string made = run_output(
      {RELAYDECK_CPACK, "--config", std::string(RELAYDECK_BINARY_DIR) + "/CPackConfig.cmake", "-G",
       "DEB", "-B", out.string()},
      &status, true);
  ASSERT_EQ(status, 0) << made;
  std::vector<fs::path> debs;
  for (auto& f : fs::directory_iterator(out))
    if (f.path().extension() == ".deb") debs.push_back(f.path());
  ASSERT_EQ(debs.size(), 1u) << made;

  const std::string control = run_output({"dpkg-deb", "-I", debs[0].string()});
  EXPECT_EQ(field(control, "Package"), "relaydeck");
  EXPECT_EQ(field(control, "Version"), "0.2.1");
  const std::string depends = field(control, "Depends");
  for (const char* dep : {"ffmpeg", "nodejs", "libwebkit2gtk-4.1-0"})
    EXPECT_NE((", " + depends + ",").find(std::string(", ") + dep + ","), std::string::npos)
        << dep << ": " << depends;

  ASSERT_EQ(run_output({"dpkg-deb", "-x", debs[0].string(), root.string()}, &status, true), "");
  ASSERT_EQ(status, 0);
  const fs::path lib = root / "usr/lib/relaydeck";
  EXPECT_TRUE(fs::is_regular_file(lib / "relaydeck"));
  EXPECT_TRUE(
      fs::is_regular_file(lib / "librelaydeck-window.so"));  // the window, loaded from beside it
  for (const char* program : {"ffmpeg", "ffprobe", "node"}) {
    ASSERT_TRUE(fs::is_symlink(lib / program)) << program;
    // Relative, so it points into whatever tree the package is installed in.
    const fs::path target = fs::read_symlink(lib / program);
    EXPECT_TRUE(target.is_relative()) << target;
    EXPECT_EQ((fs::path("/usr/lib/relaydeck") / target).lexically_normal(), fs::path("/usr/bin") / program);
  }
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/relaydeck"), fs::path("../lib/relaydeck/relaydeck"));

  // What Debian asks of a package: the copyright, a changelog whose newest
  // entry is this version, the manual page, no maintainer scripts (the window
  // module is a private plugin: nothing for ldconfig), the real size.
  const fs::path doc = root / "usr/share/doc/relaydeck";
  EXPECT_NE(app_test::read_file(doc / "copyright").find("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
            std::string::npos);
  EXPECT_EQ(run_output({"sh", "-c", "gzip -dc \"$1\" | head -n1", "sh", (doc / "changelog.gz").string()}),
            "relaydeck (" + field(control, "Version") + ") unstable; urgency=medium\n");
  EXPECT_TRUE(fs::is_regular_file(root / "usr/share/man/man1/relaydeck.1.gz"));
  EXPECT_TRUE(fs::is_regular_file(doc / "guia.md"));
  const std::string scripts = run_output({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -t", "sh", debs[0].string()});
  for (const char* script : {"postinst", "postrm", "preinst", "prerm"})
    EXPECT_EQ(scripts.find(script), std::string::npos) << scripts;
  // Counted as dpkg-gencontrol does: each regular file in KiB rounded up,
  // one KiB for every other entry (folders, links).
  std::string text;
  std::uintmax_t kib = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    kib += it->is_regular_file() && !it->is_symlink() ? (it->file_size() + 1023) / 1024 : 1;
  EXPECT_EQ(field(control, "Installed-Size"), std::to_string(kib));
  // The extended description's lines (in `dpkg-deb -I`, indented by two):
  // at most 80 characters each.
  bool in_description = false;
  for (std::istringstream lines(control); std::getline(lines, text);) {
    if (text.rfind(" Description: ", 0) == 0) {
      in_description = true;
    } else if (in_description && text.rfind("  ", 0) == 0) {
      EXPECT_LE(text.size() - 2, 80u) << text;
    } else {
      in_description = false;
    }
  }

  // lintian: no error and no warning.
  const std::string lint = run_output({"lintian", "--fail-on", "error,warning", debs[0].string()}, &status, true);
  std::cout << "lintian " << debs[0].filename().string() << ":\n" << lint;
  EXPECT_EQ(status, 0) << lint;
  for (std::istringstream lines(lint); std::getline(lines, text);)
    EXPECT_FALSE(text.rfind("E: ", 0) == 0 || text.rfind("W: ", 0) == 0) << text;
  ASSERT_TRUE(fs::is_symlink(root / "usr/bin/relaydeck"));
  EXPECT_EQ(fs::canonical(root / "usr/bin/relaydeck"), fs::canonical(lib / "relaydeck"));
  EXPECT_TRUE(
      fs::is_regular_file(root / "usr/share/icons/hicolor/128x128/apps/com.relaydeck.studio.png"));
  EXPECT_TRUE(
      fs::is_regular_file(root / "usr/share/icons/hicolor/scalable/apps/com.relaydeck.studio.svg"));
  const fs::path desktop = root / "usr/share/applications/com.relaydeck.studio.desktop";
  const std::string entry = app_test::read_file(desktop);
  for (const char* line : {"Name=VARNEK RELAYDECK\n", "GenericName[es]=", "Exec=relaydeck\n",
                           "Icon=com.relaydeck.studio\n", "Categories=AudioVideo;"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  EXPECT_EQ(run_output({"desktop-file-validate", desktop.string()}, &status, true), "");
  EXPECT_EQ(status, 0);

  // The installed program, started through its bin link, goes live once. Its
  // links to FFmpeg and Node.js are relative: in this private root Debian's
  // programs stand where their packages put them.
  for (const char* program : {"ffmpeg", "ffprobe", "node"})
    fs::create_symlink(fs::path("/usr/bin") / program, root / "usr/bin" / program);
  const std::string password = "obs-package-Pa55";
  const std::string key = "live-key-package-5e1b";
  RtmpDestinations destinations(dir / "nginx");
  fake_obs::Options obs_options;
  obs_options.password = password;
  fake_obs::FakeObs obs(obs_options);
  app_test::AppProcess app(dir / "data", dir / "run", {"--headless"}, root / "usr/bin/relaydeck");
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  ASSERT_EQ(app.call("configure", {{"i", 8}, {"url", ""}, {"key", password}}).status, 200);
  ASSERT_EQ(
      app.call("configure", {{"i", 0}, {"url", RtmpDestinations::url(0)}, {"key", key}}).status,
      200);
  auto started = app.call(
      "plan", {{"modes", {1, 0, 0, 0, 0, 0, 0, 0}}, {"action", "start"}, {"single", false}});
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(app.wait_status(
      [](const Json& s) {
        return s.contains("ports") && s["ports"].contains("0") &&
               s["ports"]["0"].value("state", "") == "En directo";
      },
      60000))
      << app.status().dump();
  const auto children = ffmpeg_children(app.pid());
  ASSERT_FALSE(children.empty());
  for (const auto& argv0 : children) EXPECT_EQ(fs::path(argv0), lib / "ffmpeg");
  EXPECT_EQ(app.stop(), 0);

  // Installed and removed with dpkg in a root of its own: nothing left behind.
  const fs::path admin = dir / "dpkg-root";
  fs::create_directories(admin / "var/lib/dpkg/info");
  fs::create_directories(admin / "var/lib/dpkg/updates");
  std::ofstream(admin / "var/lib/dpkg/status");
  const std::vector<std::string> dpkg{"dpkg", "--root=" + admin.string(), "--force-depends",
                                      "--force-script-chrootless"};
  auto with = [&](std::vector<std::string> extra) {
    auto argv = dpkg;
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  const std::string installed = run_output(with({"-i", debs[0].string()}), &status, true);
  ASSERT_EQ(status, 0) << installed;
  EXPECT_TRUE(fs::is_regular_file(admin / "usr/lib/relaydeck/relaydeck"));
  const std::string removed = run_output(with({"-r", "relaydeck"}), &status, true);
  ASSERT_EQ(status, 0) << removed;
  EXPECT_FALSE(fs::exists(admin / "usr"));

  // With apt-get, as a user installs it, in a throwaway copy of this system
  // (where the kernel allows the namespace; the dpkg --root run above stands
  // in otherwise): started from /usr/bin, its panel answers; purged, nothing
  // of it stays.
  const fs::path work = dir / "throwaway";
  fs::create_directories(work);
  const std::string report =
      run_output({RELAYDECK_THROWAWAY_SYSTEM, RELAYDECK_INSTALL_CHECK, fs::absolute(debs[0]).string(), work.string()},
                 &status, true);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    std::cout << "apt-get install skipped: " << report;
    return;
  }
  ASSERT_EQ(status, 0) << report;
  auto line = [&report](const std::string& name) {
    std::istringstream lines(report);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind(name + ": ", 0) == 0) return l.substr(name.size() + 2);
    return std::string("(no " + name + ")");
  };
  EXPECT_EQ(line("install"), "0") << app_test::read_file(work / "apt-install.log");
  EXPECT_EQ(line("installed"), "install ok installed " + field(control, "Version"));
  EXPECT_NE(line("panel"), "none") << app_test::read_file(work / "relaydeck.err");
  EXPECT_EQ(line("page title"), "<title>VARNEK RELAYDECK</title>");
  const Json answered = Json::parse(line("status"), nullptr, false);
  EXPECT_TRUE(app_test::is_true(answered, "rtmp")) << line("status");
  EXPECT_EQ(line("running from"), "/usr/lib/relaydeck/relaydeck");
  EXPECT_EQ(line("stopped"), "0");
  EXPECT_EQ(line("purge"), "0") << app_test::read_file(work / "apt-purge.log");
  EXPECT_EQ(line("after purge"), "unknown");  // dpkg no longer knows it
  EXPECT_EQ(line("left behind"), "0") << report;
}

}  // namespace
