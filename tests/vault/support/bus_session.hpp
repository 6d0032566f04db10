// A private D-Bus session bus for tests, optionally with an unlocked
// gnome-keyring-daemon serving the Secret Service on it. Everything lives in a
// temporary directory (its own HOME and XDG directories), so the user's real
// keyring is never touched. The children are killed and reaped on
// destruction, and die with the test process if it crashes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace vault_test {

using test_support::TempDir;

class BusSession {
 public:
  struct Options {
    bool keyring = false;                // start gnome-keyring-daemon --unlock
    bool broken_secret_service = false;  // org.freedesktop.secrets activatable, but its start fails
  };

  // nullptr with *why set when the bus or the keyring does not come up.
  static std::unique_ptr<BusSession> start(const Options& options, std::string* why);
  ~BusSession();
  BusSession(const BusSession&) = delete;
  BusSession& operator=(const BusSession&) = delete;

  // Makes this process use the session: bus address, HOME, XDG directories.
  void export_environment() const;

  const std::string& address() const { return address_; }
  std::string data_home() const { return dir_.sub("data"); }

 private:
  BusSession() = default;
  pid_t spawn(const std::vector<std::string>& argv, int stdin_fd);
  std::vector<std::string> child_environment() const;

  // Under /tmp, not $TMPDIR: the bus socket path must fit in sun_path.
  TempDir dir_{"/tmp", "relaydeck-vault"};
  std::string address_;
  std::vector<pid_t> children_;
};

}  // namespace vault_test
