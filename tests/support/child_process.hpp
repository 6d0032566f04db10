// Test-side child processes (nginx, FFmpeg publishers, ffprobe): started with
// fixed argument vectors (no shell), killed and reaped by the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class Child {
 public:
  Child() = default;
  // Starts `argv[0]` (looked up on PATH) with standard input from /dev/null
  // and standard output and error into `log` (or /dev/null when empty).
  Child(std::vector<std::string> argv, const std::string& log = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running();
  // Sends `signal` and waits for the exit; returns the wait status.
  int stop(int signal = 15);
  // Waits up to `ms` for the exit; -1 when still running.
  int wait_for(int ms);
  // Sends `signal` and returns at once.
  void signal(int signal) const;
  // The exit code (128 + the signal's number when killed) once it ends within
  // `ms`; nothing when it is still running.
  std::optional<int> exit_code_within(int ms);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a command to completion and returns its standard output (and its
// standard error too when `with_errors`).
std::string run_output(const std::vector<std::string>& argv, int* exit_status = nullptr,
                       bool with_errors = false);

// Child processes of this process (zombies included), all or those whose
// command name is `comm`.
std::vector<pid_t> children();
std::vector<pid_t> children_named(const std::string& comm);

// True once this process has no child left, looking for at most `limit`.
bool no_children_within(std::chrono::milliseconds limit);

}  // namespace test_support
