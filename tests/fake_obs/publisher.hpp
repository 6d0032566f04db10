// The fake's stream output: one FFmpeg child that publishes a test pattern
// (video) and a 440 Hz tone, louder on the left than on the right, over RTMP
// to the server and key of the fake's stream service, as OBS would.
//
// The child's progress (bytes muxed, frames) is read from its stdout on a
// thread of this object; its stderr is discarded because FFmpeg prints the
// URL, which holds the stream key. Destroying the publisher stops the child
// (SIGINT, then SIGKILL after a grace period) and reaps it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_obs {

class Publisher {
 public:
  // `on_exit` runs on the publisher's reader thread once the child has been
  // reaped, however it ended.
  static std::unique_ptr<Publisher> start(const std::string& ffmpeg, const std::string& url,
                                          std::function<void()> on_exit);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  std::uint64_t bytes() const { return bytes_.load(); }
  std::uint64_t frames() const { return frames_.load(); }
  bool running() const;
  pid_t pid() const { return pid_; }

  // The FFmpeg arguments (without the program) for a publish to `url`.
  static std::vector<std::string> arguments(const std::string& url);

 private:
  Publisher() = default;
  void read_progress(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  std::function<void()> on_exit_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> frames_{0};
  mutable std::mutex mutex_;
  std::condition_variable exited_cv_;
  bool exited_ = false;
};

}  // namespace fake_obs
