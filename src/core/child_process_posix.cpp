#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/file_descriptor.hpp"

extern char** environ;

namespace core {

namespace asio = boost::asio;

struct ChildProcess::Os {
  explicit Os(asio::any_io_executor ex) : exit_watch(std::move(ex)) {}
  pid_t pid = -1;
  bool reaped = false;
  int status = -1;
  asio::posix::stream_descriptor exit_watch;  // pidfd: readable once the child exits
};

namespace {

using Fd = FileDescriptor;

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

// A write to a pipe whose reader has gone must fail with EPIPE, not kill the
// whole application with SIGPIPE. Children get the default disposition back.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

ChildProcess::ChildProcess(asio::any_io_executor ex)
    : in_(ex), out_(ex), err_(ex), os_(std::make_unique<Os>(ex)) {}

core::Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(asio::any_io_executor ex,
                                                                const std::filesystem::path& exe,
                                                                const std::vector<std::string>& args,
                                                                Stderr err) {
  return spawn(std::move(ex), exe, args, Options{true, err, std::nullopt});
}

core::Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(asio::any_io_executor ex,
                                                                const std::filesystem::path& exe,
                                                                const std::vector<std::string>& args,
                                                                const Options& options) {
  ignore_sigpipe_once();
  const bool piped = options.piped;
  const bool err_piped = piped && options.err == Stderr::piped;
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (piped && (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w))) return core::fail("SPAWN");
  if (err_piped && !make_pipe(err_r, err_w)) return core::fail("SPAWN");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_piped) {
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without close-on-exec by any library must not leak
  // into the child either (a leaked pipe end would keep another child's
  // input open).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Whatever this process ignores (SIGPIPE, see above) the child does not.
  sigset_t defaults, empty;
  sigfillset(&defaults);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string path = exe.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::fail("SPAWN");

  std::unique_ptr<ChildProcess> child(new ChildProcess(ex));
  child->os_->pid = pid;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return core::fail("SPAWN");  // the destructor kills and reaps
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  child->os_->exit_watch.assign(pidfd);
  // Our ends become non-blocking asio descriptors; the child's ends close here.
  if (piped) {
    child->in_.assign(in_w.release());
    child->out_.assign(out_r.release());
  }
  if (err_piped) child->err_.assign(err_r.release());
  return child;
}

ChildProcess::~ChildProcess() {
  boost::system::error_code ignored;
  in_.close(ignored);
  out_.close(ignored);
  err_.close(ignored);
  os_->exit_watch.close(ignored);
  if (os_->pid > 0 && !os_->reaped) {
    // Not reaped yet, so the pid cannot have been reused.
    ::kill(os_->pid, SIGKILL);
    while (::waitpid(os_->pid, &os_->status, 0) < 0 && errno == EINTR) {
    }
    os_->reaped = true;
  }
}

void ChildProcess::close_in() {
  boost::system::error_code ignored;
  in_.close(ignored);
}

long ChildProcess::pid() const { return os_->pid; }

core::Task<int> ChildProcess::wait_exit() {
  if (os_->reaped) co_return os_->status;
  auto [ec] = co_await os_->exit_watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
  if (ec) co_return -1;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(os_->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == os_->pid) {
    os_->reaped = true;
    os_->status = status;
  }
  co_return os_->reaped ? status : -1;
}

bool exited_with_success(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool pipe_ended(const boost::system::error_code& ec) { return ec == asio::error::eof; }

}  // namespace core
