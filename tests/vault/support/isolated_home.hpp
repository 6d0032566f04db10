// Points HOME and the XDG directories of the test process at a temporary
// directory and removes any session bus, so nothing a test does can reach the
// user's real keyring or files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "temp_dir.hpp"

namespace vault_test {

using test_support::TempDir;

class IsolatedHome : public testing::Environment {
 public:
  void SetUp() override {
    for (const char* d : {"home", "data", "config", "cache", "run"})
      ::mkdir(dir_.sub(d).c_str(), 0700);
    ::setenv("HOME", dir_.sub("home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir_.sub("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.sub("config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", dir_.sub("cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.sub("run").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{"vault-home"};
};

}  // namespace vault_test
