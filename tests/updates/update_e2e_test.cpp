// `suite_update` through the browser bridge of build/relaydeck, against the
// fake maker's server (tests/updates/fake_server.mjs) under the development
// host names (run under tests/updates/hosts-run): a good catalogue and
// installer end with the verified installer handed to a recording xdg-open;
// with OBS publishing to the ingest and nothing armed the answer is "BUSY" and
// no interpreter starts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app_process.hpp"
#include "child_process.hpp"
#include "eventually.hpp"
#include "fake_obs.hpp"
#include "publisher.hpp"

namespace {

using app_test::AppProcess;
using app_test::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two steps up from the fixtures folder, tests/fixtures, is the source root.
const fs::path kSource = fs::path(RELAYDECK_TEST_FIXTURES).parent_path().parent_path();
const std::string kInstaller = "Varnek-Suite-Linux-x64.deb";

std::string hex_sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned k = 0; k < size; ++k) {
    // High half first: the byte 0xa7 becomes "a7". The digits are lower case, and the same
    // function is used on both sides of the comparisons below.
    out += kHex[digest[k] >> 4];
    out += kHex[digest[k] & 15];
  }
  return out;
}

void write_file(const fs::path& p, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // That matters for the scripts: Linux refuses to execute a file that is still open for writing.
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 15s) {
  return test_support::eventually(pred, limit, 20ms);
}

// The build's settings must be the development ones, whose key the fixtures hold.
bool development_settings() {
  const Json settings = Json::parse(
      app_test::read_file(fs::path(RELAYDECK_BINARY_DIR) / "update-settings/update-settings.json"),
      nullptr, false);
  // Text that is not JSON parses to a discarded value, and the object test has to come first
  // because value() throws on anything but an object.
  return settings.is_object() &&
         settings.value("catalogue", "") == "https://updates.relaydeck.example/catalogo.json" &&
         settings.value("download", "") == "https://downloads.relaydeck.example/" &&
         settings["key"].value("x", "") == "yz2nQUAhgjjVgV4pbPIhndgJFafayBc9SqPisJyC_xc";
}

// The maker's server with one signed catalogue offering `installer`.
class MakerServer {
 public:
  // The catalogue announces `installer`'s digest, or `announced` when given.
  MakerServer(const fs::path& dir, const std::string& installer, std::string announced = {})
      : dir_(dir) {
    // Milliseconds since the epoch, one hour ahead, so the catalogue stays current for the length
    // of a test.
    const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch() + 1h)
                             .count();
    // The build number is one above the 2026122005 that suite_update_test.cpp expects in the
    // embedded script.
    const Json body{{"expires", expires},
                    {"products",
                     {{"suite-linux",
                       {{"build", 2026122006},
                        {"version", "2.0.0"},
                        {"sha256", announced.empty() ? hex_sha256(installer) : announced}}}}}};
    write_file(dir / "body.json", body.dump());
    int status = -1;
    // The signing script prints the signed catalogue, and that output is what gets served;
    // body.json is only its input.
    const std::string catalogue =
        test_support::run_output({(kSource / "scripts/sign-catalogue").string(),
                                  (kSource / "tests/fixtures/updates/dev-signing-key.pem").string(),
                                  (dir / "body.json").string()},
                                 &status);
    // ASSERT_* cannot be used in a constructor, so a failed signing is recorded and the set-up
    // carries on.
    EXPECT_EQ(status, 0);
    // Folders under www carry the host names from the development settings, with each address's
    // path below them.
    write_file(dir / "www/updates.relaydeck.example/catalogo.json", catalogue);
    write_file(dir / "www/downloads.relaydeck.example" / kInstaller, installer);
    server_ = test_support::Child(
        {"node", (kSource / "tests/updates/fake_server.mjs").string(), dir.string()},
        (dir / "server.log").string());
    // The program must not ask before the server listens, so construction ends only once the log
    // says "ready" or the wait runs out; the log is then shown with the failure.
    EXPECT_TRUE(eventually([&] {
      return app_test::read_file(dir / "server.log").find("ready") != std::string::npos;
    })) << app_test::read_file(dir / "server.log");
  }
  fs::path ca() const { return dir_ / "ca.pem"; }
  std::string requests() const { return app_test::read_file(dir_ / "requests.log"); }

 private:
  fs::path dir_;
  test_support::Child server_;
};

// Variables for the program under test only, restored when the test ends.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty optional records that the variable was unset, which differs from set but empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Undoing in reverse matters when a name was set twice. Going from a to b to c saves a, then
    // b; backwards this restores b and then a, while forwards it would end at b.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<fs::path> varnek_dirs(const fs::path& tmp) {
  std::vector<fs::path> out;
  // rfind with position 0 can only match at the start, so this is a prefix test.
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("Varnek-", 0) == 0) out.push_back(e.path());
  return out;
}

TEST(SuiteUpdate, HandsTheVerifiedInstallerToXdgOpen) {
  if (!development_settings()) GTEST_SKIP() << "the build has non-development update settings";
  const app_test::TempDir dir("update-e2e");
  // 3 * 1048576 + 17 = 3145745 bytes. The odd length leaves a partial block at the end, and losing
  // it would change the digest compared below.
  const std::string installer(3 * 1024 * 1024 + 17, 'i');
  // Declared after dir, so the server object is destroyed before the folder it serves from is
  // removed.
  MakerServer maker(dir / "maker", installer);

  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const fs::path bin = dir / "bin";
  write_file(bin / "xdg-open",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir / "xdg-open.log").string() + "'\n",
             fs::perms::owner_all);
  // A stray NODE_OPTIONS that would leave a mark in any interpreter it reaches.
  const fs::path mark = dir / "mark";
  write_file(dir / "mark.js", "require('fs').writeFileSync('" + mark.string() + "', 'reached');\n");
  const std::string node_options = "--require=" + (dir / "mark.js").string();
  {
    // A control run: it shows that this NODE_OPTIONS really leaves the mark in an interpreter that
    // receives it. Without it, the missing mark at the end would prove nothing.
    int status = -1;
    test_support::run_output({"env", "NODE_OPTIONS=" + node_options, "node", "-e", "0"}, &status);
    ASSERT_TRUE(fs::exists(mark)) << "the mark works";
    fs::remove(mark);
  }

  // The variables have to be set before AppProcess starts, because a process gets its environment
  // at the start. Declared first, env is also restored only after the program object is gone.
  ScopedEnv env;
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  env.set("TMPDIR", tmp.string());
  env.set("NODE_EXTRA_CA_CERTS", maker.ca().string());
  env.set("NODE_OPTIONS", node_options);
  AppProcess app(dir / "data", dir / "logs");

  const auto answer = app.call("suite_update");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(answer.body.is_null()) << answer.body;

  const auto dirs = varnek_dirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(dirs[0].c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: the folder is open to its owner
  // alone, and the installer below is not executable.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const fs::path file = dirs[0] / kInstaller;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(hex_sha256(app_test::read_file(file)), hex_sha256(installer));
  // The answer may arrive before the opener has run, so its log is waited for.
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "xdg-open.log"); }));
  EXPECT_EQ(app_test::read_file(dir / "xdg-open.log"), file.string() + "\n");
  EXPECT_FALSE(fs::exists(mark)) << "NODE_OPTIONS reached the interpreter";
  // The first newline must also be the last byte: "abc\n" gives 3 == 4 - 1, while a second line
  // would put the first newline earlier.
  EXPECT_EQ(app_test::read_file(dir / "logs/stdout").find('\n'),
            app_test::read_file(dir / "logs/stdout").size() - 1)
      << "nothing but the panel line";
}

TEST(SuiteUpdate, DigestMismatchDeletesTheInstallerAndGivesUpdate) {
  if (!development_settings()) GTEST_SKIP() << "the build has non-development update settings";
  const app_test::TempDir dir("update-mismatch");
  // Sixty-four zeros have the length of a SHA-256 digest in hex but not the value for this
  // installer, so the catalogue is well formed and signed and only the comparison can fail.
  MakerServer maker(dir / "maker", std::string(100000, 'x'), std::string(64, '0'));
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const fs::path bin = dir / "bin";
  write_file(bin / "xdg-open", "#!/bin/sh\ntouch '" + (dir / "opened").string() + "'\n",
             fs::perms::owner_all);
  ScopedEnv env;
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  env.set("TMPDIR", tmp.string());
  env.set("NODE_EXTRA_CA_CERTS", maker.ca().string());
  AppProcess app(dir / "data", dir / "logs");

  const auto answer = app.call("suite_update");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, Json("UPDATE"));
  const auto dirs = varnek_dirs(tmp);
  // The private folder itself stays behind; only the file in it has to be gone.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(fs::is_empty(dirs[0])) << "the installer was not deleted";
  EXPECT_FALSE(fs::exists(dir / "opened"));
  // Shows that the installer was really requested, so the refusal did not come from an earlier
  // step such as the catalogue.
  EXPECT_NE(maker.requests().find("downloads.relaydeck.example/" + kInstaller), std::string::npos);
}

TEST(SuiteUpdate, NoInterpreterBesideTheProgramGivesUpdate) {
  const app_test::TempDir dir("update-no-node");
  const fs::path exe = dir / "relaydeck";
  // A hard link gives the program a path in this folder, which holds no node, where a symbolic
  // link could resolve back to the build folder. Hard links need both paths on one file system.
  fs::create_hard_link(fs::path(RELAYDECK_BINARY_DIR) / "relaydeck", exe);
  AppProcess app(dir / "data", dir / "logs", {"--headless"}, exe);
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  const auto answer = app.call("suite_update");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, Json("UPDATE"));
}

TEST(SuiteUpdate, BusyWhileObsPublishesToTheIngest) {
  const app_test::TempDir dir("update-busy");
  // A copy of the program with a recording stand-in for the interpreter beside it.
  const fs::path exe = dir / "relaydeck";
  fs::create_hard_link(fs::path(RELAYDECK_BINARY_DIR) / "relaydeck", exe);
  // It ends (with 0) only once the test lets it, like a long download.
  write_file(dir / "node",
             "#!/bin/sh\necho started >> '" + (dir / "node.log").string() + "'\nwhile [ ! -e '" +
                 (dir / "go").string() + "' ]; do sleep 0.02; done\nexit 0\n",
             fs::perms::owner_all);

  // The fake OBS and the configure call below must share this password. Configuring leaves the
  // ingest's server and key in the fake's stream service, and the publisher takes its target from
  // there.
  fake_obs::Options obs_options;
  obs_options.password = "update-busy-Pa55";
  fake_obs::FakeObs obs(obs_options);
  AppProcess app(dir / "data", dir / "logs", {"--headless"}, exe);
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  auto configured = app.call("configure", {{"i", 8}, {"url", ""}, {"key", obs_options.password}});
  ASSERT_EQ(configured.status, 200) << configured.body;
  const Json service = obs.stream_service()["streamServiceSettings"];
  auto publisher = fake_obs::Publisher::start(
      "ffmpeg", service.value("server", "") + "/" + service.value("key", ""), [] {});
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(app.wait_status([](const Json& s) { return app_test::is_true(s, "input"); }, 20000));
  // With armed false, the BUSY answer below can only come from the input.
  EXPECT_FALSE(app_test::is_true(app.status(), "armed"));

  const auto busy = app.call("suite_update");
  EXPECT_EQ(busy.status, 400);
  EXPECT_EQ(busy.body, Json("BUSY"));
  EXPECT_FALSE(fs::exists(dir / "node.log")) << "an interpreter was started";

  // Once the input has gone, the same program does start its interpreter,
  // and answers other commands while it runs.
  publisher.reset();
  // The program notices the lost input with some delay, and a call made before that would still be
  // answered with BUSY.
  ASSERT_TRUE(app.wait_status([](const Json& s) { return !app_test::is_true(s, "input"); }, 20000));
  // The call blocks until the interpreter ends, so it needs its own thread. A deferred launch
  // would not start it until get().
  auto started = std::async(std::launch::async, [&] { return app.call("suite_update"); });
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "node.log"); }));
  const auto during = app.call("status");
  EXPECT_EQ(during.status, 200);
  EXPECT_TRUE(app_test::is_true(during.body, "rtmp"));
  // Still pending here, so the status answer above was given while the update was running rather
  // than after it.
  EXPECT_EQ(started.wait_for(0s), std::future_status::timeout);
  write_file(dir / "go", "");
  const auto answer = started.get();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(answer.body.is_null());
  // A single line covers the whole test: nothing was started during BUSY, and one interpreter
  // afterwards.
  EXPECT_EQ(app_test::read_file(dir / "node.log"), "started\n");
}

}  // namespace
