// The pieces of `suite_update` that need no network: the BUSY rule, the
// interpreter's place and environment, the embedded script text, and a child
// started with its own environment and no standard streams.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "relay_engine/child_process.hpp"
#include "updates/suite_update.hpp"

namespace {

using core::Json;

TEST(SuiteUpdate, BusyWhileArmedOrWithInput) {
  struct Case {
    Json snapshot;
    bool busy;
  };
  // A snapshot without the two fields is not busy, and either field alone is enough to make it so.
  const Case cases[] = {
      {Json::object(), false},
      {{{"armed", false}, {"input", false}}, false},
      {{{"armed", true}, {"input", false}}, true},
      {{{"armed", false}, {"input", true}}, true},
      {{{"armed", true}, {"input", true}}, true},
      {{{"armed", "true"}, {"input", 1}}, false},  // only the boolean true counts
  };
  for (const auto& c : cases) EXPECT_EQ(updates::busy(c.snapshot), c.busy) << c.snapshot;
}

TEST(SuiteUpdate, InterpreterLiesBesideTheExecutable) {
  EXPECT_EQ(updates::interpreter_beside("/opt/relaydeck/lib/relaydeck/relaydeck"),
            std::filesystem::path("/opt/relaydeck/lib/relaydeck/node"));
}

TEST(SuiteUpdate, EnvironmentLosesNodeOptionsOnly) {
  // Two names merely contain NODE_OPTIONS, as a prefix or after an X, so a filter comparing less
  // than the whole name up to the equals sign would fail here.
  std::string entries[] = {"PATH=/usr/bin",           "NODE_OPTIONS=--require /tmp/x.js",
                           "NODE_OPTIONS_EXTRA=kept", "HOME=/home/u",
                           "XNODE_OPTIONS=kept",      "NODE_EXTRA_CA_CERTS=/ca.pem"};
  std::vector<char*> env;
  for (auto& e : entries) env.push_back(e.data());
  // The array ends in a null pointer like the system's environ; the strings stay owned by entries.
  env.push_back(nullptr);
  EXPECT_EQ(updates::interpreter_environment(env.data()),
            (std::vector<std::string>{"PATH=/usr/bin", "NODE_OPTIONS_EXTRA=kept", "HOME=/home/u",
                                      "XNODE_OPTIONS=kept", "NODE_EXTRA_CA_CERTS=/ca.pem"}));
}

TEST(SuiteUpdate, ScriptCarriesTheSettingsFirst) {
  const std::string_view text = updates::updater_script();
  ASSERT_EQ(text.substr(0, 17), "const SETTINGS = ");
  // 17 is the length of the prefix checked above, so the JSON runs from there to the first
  // semicolon that ends a line.
  const auto end = text.find(";\n");
  ASSERT_NE(end, std::string_view::npos);
  // With exceptions turned off, malformed text gives a discarded value, which the next assertion
  // catches.
  const Json settings = Json::parse(text.substr(17, end - 17), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings.value("build", 0), 2026122005);
  EXPECT_EQ(settings["key"].value("crv", ""), "P-256");
  EXPECT_NE(text.find("suite-linux"), std::string_view::npos);
  EXPECT_NE(text.find("Varnek-Suite-Linux-x64.deb"), std::string_view::npos);
}

// The exit status of `sh -c script` started with `env` and no pipes.
int run_quiet(const std::string& script, std::vector<std::string> env) {
  boost::asio::io_context io;
  relay_engine::ChildProcess::Options options;
  options.piped = false;
  options.environment = std::move(env);
  // The coroutine reaches io, script and options through the closure, so the named lambda must
  // live until io.run() has returned.
  auto task = [&]() -> core::Task<int> {
    auto child =
        relay_engine::ChildProcess::spawn(io.get_executor(), "/bin/sh", {"-c", script}, options);
    // Read as a wait status, -2 has low bits 0x7e, which WIFEXITED rejects, so a failed spawn
    // cannot look like an exit.
    if (!child) co_return -2;
    co_return co_await (*child)->wait_exit();
  };
  // The future is filled only while io runs, so calling get() before run() on this thread would
  // block for good.
  auto result = boost::asio::co_spawn(io, task(), boost::asio::use_future);
  io.run();
  return result.get();
}

TEST(ChildProcessOptions, OwnEnvironmentAndNoStandardStreams) {
  ::setenv("RELAYDECK_PARENT_ONLY", "1", 1);
  // Inside $(...) standard output is the substitution's own pipe, so descriptors 1 and 2 are
  // looked up through $$, which still names the outer shell. The +x form detects a variable that
  // is set even if empty. PATH is passed because readlink has to be found.
  const int status = run_quiet(
      "test \"$ONLY\" = here && test -z \"${RELAYDECK_PARENT_ONLY+x}\" && "
      "test \"$(readlink /proc/self/fd/0)\" = /dev/null && test \"$(readlink /proc/$$/fd/1)\" = "
      "/dev/null && "
      "test \"$(readlink /proc/$$/fd/2)\" = /dev/null",
      {"ONLY=here", "PATH=/usr/bin:/bin"});
  ::unsetenv("RELAYDECK_PARENT_ONLY");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
