// Runs one playwright-core script of ui/e2e against build/relaydeck: this
// program only provides the peers that need the test support of C++ (eight
// nginx RTMPS destinations behind a TLS front with a throwaway CA, trusted
// through SSL_CERT_FILE) and runs the script inside the same private network
// namespace. The script starts the backend and the stand-alone fake OBS
// itself, since it must stop them mid-run. Screenshots land in
// build/test-artifacts/panel/.
//
// RELAYDECK_PANEL_SCRIPT names another script to run with the same peers
// (the panel benchmark: ui/e2e/panel.bench.mjs).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_process.hpp"
#include "child_process.hpp"
#include "rtmp_destinations.hpp"

namespace panel_run {

namespace fs = std::filesystem;
using test_support::RtmpDestinations;

inline void run_script(const std::string& default_script) {
  const app_test::TempDir dir("panel-ui");
  RtmpDestinations destinations(dir / "nginx");

  nlohmann::json urls = nlohmann::json::array();
  for (unsigned i = 0; i < 8; ++i) urls.push_back(RtmpDestinations::url(i));
  const fs::path artifacts = fs::path(RELAYDECK_BINARY_DIR) / "test-artifacts" / "panel";
  fs::create_directories(artifacts);
  ::setenv("PANEL_RELAYDECK", (fs::path(RELAYDECK_BINARY_DIR) / "relaydeck").c_str(), 1);
  ::setenv("PANEL_FAKE_OBS", RELAYDECK_FAKE_OBS, 1);
  ::setenv("PANEL_WORK", (dir / "run").c_str(), 1);
  ::setenv("PANEL_ARTIFACTS", artifacts.c_str(), 1);
  ::setenv("PANEL_DESTINATIONS", urls.dump().c_str(), 1);
  // The destinations' nginx (pid file, configuration), for scripts that take it away mid-run.
  ::setenv("PANEL_NGINX_DIR", destinations.dir().c_str(), 1);

  const char* other = std::getenv("RELAYDECK_PANEL_SCRIPT");
  const std::string script = other && *other
                                 ? std::string(other)
                                 : std::string(RELAYDECK_SOURCE_DIR) + "/ui/e2e/" + default_script;
  const fs::path log = artifacts / (fs::path(script).stem().string() + ".log");
  fs::remove(log);  // this run's output only
  test_support::Child node({RELAYDECK_NODE, script}, log.string());
  // The suite's run is bounded by its CTest limit; a benchmark may run longer.
  const int status = node.wait_for(other && *other ? 3600 * 1000 : 280 * 1000);
  const std::string output = app_test::read_file(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << output;
  std::cout << output;
}

}  // namespace panel_run
