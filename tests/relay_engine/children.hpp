// Process-table checks for tests: which processes have this process as parent.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace relay_test {

// Reads the parent pid from the stat file of every numeric /proc entry. A child that has ended but
// has not been waited for still has such an entry, so zombies count as children too.
inline std::vector<long> child_pids() {
  std::vector<long> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The process may end between the directory listing and this read; the failed getline then
    // skips it.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one: "12 (a) b) S 7" leaves " S 7", parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == static_cast<long>(::getpid())) pids.push_back(std::stol(name));
  }
  return pids;
}

// True once no child process remains, polling for at most `limit`.
inline bool no_children_within(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the deadline, so even a zero limit gets one check.
    if (child_pids().empty()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace relay_test
