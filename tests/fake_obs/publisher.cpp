/*
 * Runs FFmpeg as a child process that publishes a generated test picture and tone as FLV to a URL.
 * start spawns it with stdout on a pipe; a reader thread turns its progress lines into atomic
 * counters, reaps the process once the output ends, sets exited_ under mutex_ and then calls
 * on_exit_. Destruction stops the process if it still runs and joins that thread.
 */
#include "publisher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>

extern char** environ;

namespace fake_obs {

std::vector<std::string> Publisher::arguments(const std::string& url) {
  return {"-hide_banner", "-nostdin", "-loglevel", "error", "-nostats",
          "-re", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
          "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
          // Different levels left and right so channel handling downstream is visible.
          "-filter_complex", "[1:a]pan=stereo|c0=0.8*c0|c1=0.2*c0[a]",
          "-map", "0:v", "-map", "[a]",
          "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-g", "60",
          "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2",
          "-progress", "pipe:1", "-f", "flv", url};
}

std::unique_ptr<Publisher> Publisher::start(const std::string& ffmpeg, const std::string& url,
                                            std::function<void()> on_exit) {
  int out[2];
  // Close-on-exec keeps both ends out of other children; the dup2 below gives FFmpeg a copy on
  // stdout without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;

  std::vector<std::string> args = arguments(url);
  args.insert(args.begin(), ffmpeg);
  // These pointers go into the strings of args, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy; with this one still open, the reader would never see end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return nullptr;
  }

  std::unique_ptr<Publisher> p(new Publisher());
  p->pid_ = pid;
  p->on_exit_ = std::move(on_exit);
  // Started last, because the thread uses pid_ and on_exit_ without a lock.
  p->reader_ = std::thread([raw = p.get(), fd = out[0]] { raw->read_progress(fd); });
  return p;
}

void Publisher::read_progress(int fd) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string_view line(pending.data(), eol);
      // Stores only all-digit values: "frame=120" sets 120, while "total_size=N/A" keeps the
      // previous count.
      auto number = [&](std::string_view prefix, std::atomic<std::uint64_t>& into) {
        if (line.substr(0, prefix.size()) != prefix) return;
        std::uint64_t v = 0;
        for (char c : line.substr(prefix.size())) {
          if (c < '0' || c > '9') return;
          v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        into = v;
      };
      number("total_size=", bytes_);
      number("frame=", frames_);
      pending.erase(0, eol + 1);
    }
  }
  close(fd);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    exited_ = true;
  }
  exited_cv_.notify_all();
  // Called on the reader thread with mutex_ released, so it may call running() but must not
  // destroy this Publisher, whose destructor joins this thread.
  if (on_exit_) on_exit_();
}

bool Publisher::running() const {
  std::lock_guard lock(mutex_);
  return !exited_;
}

Publisher::~Publisher() {
  {
    std::unique_lock lock(mutex_);
    if (!exited_) {
      // SIGINT lets FFmpeg finish the FLV stream and unpublish cleanly.
      kill(pid_, SIGINT);
      // Waiting releases mutex_, which the reader needs to set exited_.
      if (!exited_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return exited_; })) kill(pid_, SIGKILL);
    }
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace fake_obs
