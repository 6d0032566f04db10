/*
 * Starts child processes for the tests, collects how they ended and finds this process's children
 * through /proc. Child and run_output both launch through the same spawn helper. A Child's pid
 * stays positive only until the child is reaped; signalling and waiting are guarded by it, so a
 * status is collected once and a reaped pid, which the system may reuse, is not signalled.
 * running() reaps without blocking and drives wait_for and exit_code_within, while stop() blocks
 * until the child has ended.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "eventually.hpp"

extern char** environ;

namespace test_support {

namespace {

// Starts `argv[0]` (looked up on PATH) with standard input from /dev/null and
// standard output and error into `out_fd` and `err_fd`; -1 when it cannot.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  // These pointers refer to the strings in argv, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order added: the dup2 steps must come before the close
  // from 3 up, which would otherwise close out_fd and err_fd first. The copies on 1 and 2 lose
  // close-on-exec, so descriptors opened with O_CLOEXEC still work here.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Nothing else of this process: an inherited socket would keep a
  // connection open after the test closed its end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

Child::Child(std::vector<std::string> argv, const std::string& log) {
  int fd = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open log " + log);
  pid_ = spawn(argv, fd, fd);
  ::close(fd);
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

// Ownership moves with the pid: the source is left at -1, so its destructor does not kill the
// child.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended and reaped before its pid is overwritten.
    if (pid_ > 0) stop(SIGKILL);
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) stop(SIGKILL);
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

// Waits without a time limit, so `sig` must be one that ends the child. The result is a raw wait
// status, not an exit code.
int Child::stop(int sig) {
  if (pid_ <= 0) return status_;
  ::kill(pid_, sig);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  status_ = status;
  return status;
}

// Returns -1 on timeout and leaves the child running; otherwise the raw wait status, where exit
// code 1 reads as 256.
int Child::wait_for(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (running()) {
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void Child::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> Child::exit_code_within(int ms) {
  const int status = wait_for(ms);
  if (status == -1) return std::nullopt;
  // A death by signal follows the shell's convention: SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string run_output(const std::vector<std::string>& argv, int* exit_status, bool with_errors) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const int errors = with_errors ? fds[1] : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, fds[1], errors);
  // The parent must drop its write end before reading, or the read loop would never see end of
  // file.
  if (errors != fds[1]) ::close(errors);
  ::close(fds[1]);
  std::string out;
  if (pid > 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    // Reaped after the output is drained: waiting first could hang on a child blocked by a full
    // pipe.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else if (exit_status) {
    *exit_status = -1;
  }
  ::close(fds[0]);
  return out;
}

namespace {

// Children of this process whose command name `comm` accepts.
template <class Accept>
std::vector<pid_t> children_where(Accept accept) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can vanish between the listing and this read.
    if (!std::getline(stat, line)) continue;
    auto open = line.find('(');
    // The name may itself contain parentheses or spaces, hence the last ")": "42 (a) b) S 7" gives
    // the name "a) b", state S and parent 7.
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == self && accept(line.substr(open + 1, close - open - 1))) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

}  // namespace

std::vector<pid_t> children() {
  return children_where([](const std::string&) { return true; });
}

std::vector<pid_t> children_named(const std::string& comm) {
  return children_where([&](const std::string& name) { return name == comm; });
}

// An ended child keeps its /proc entry until it is reaped, so it still counts here.
bool no_children_within(std::chrono::milliseconds limit) {
  return eventually([] { return children().empty(); }, limit, std::chrono::milliseconds(20));
}

}  // namespace test_support
