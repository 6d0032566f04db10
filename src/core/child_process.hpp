// A child process with piped standard streams, owned by one task: FFmpeg for
// the relay, the desktop's URL opener, the updater's interpreter.
//
// The executable is started directly (no shell, no search path) with standard
// input and output piped and standard error piped or discarded (or, through
// Options, with all three on /dev/null and an environment of the caller's
// choosing); no other descriptor of this process reaches the child, and every
// signal has its default disposition there. Destroying the handle closes
// the pipes, kills the child (SIGKILL) if it has not been reaped yet and reaps
// it at once, so a dropped transform never leaves a process or a pipe behind.
//
// On Windows (child_process_windows.cpp) the child is started without a
// console window, its standard streams are overlapped named pipes (or NUL),
// and it belongs to a job that kills it when this process ends, even by a
// crash; the destructor terminates it and waits for it.
//
// One implementation file per operating system (child_process_posix.cpp,
// child_process_windows.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

#if defined(_WIN32)
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

namespace core {

class ChildProcess {
 public:
#if defined(_WIN32)
  using Pipe = boost::asio::windows::stream_handle;
#else
  using Pipe = boost::asio::posix::stream_descriptor;
#endif

  enum class Stderr { piped, discarded };

  struct Options {
    // false: all three standard streams on /dev/null, no pipes at all (on
    // Windows: NUL, and CREATE_NO_WINDOW so no console flashes up).
    bool piped = true;
    Stderr err = Stderr::piped;
    // "NAME=value" entries; absent: this process's own environment.
    std::optional<std::vector<std::string>> environment;
  };

  // Starts `exe` with `args` (argv[1..]). Errors: "SPAWN" (pipes or process
  // could not be created, including a missing or non-executable file).
  static core::Result<std::unique_ptr<ChildProcess>> spawn(boost::asio::any_io_executor ex,
                                                           const std::filesystem::path& exe,
                                                           const std::vector<std::string>& args,
                                                           Stderr err = Stderr::piped);
  static core::Result<std::unique_ptr<ChildProcess>> spawn(boost::asio::any_io_executor ex,
                                                           const std::filesystem::path& exe,
                                                           const std::vector<std::string>& args,
                                                           const Options& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Not open when started without pipes.
  Pipe& in() { return in_; }
  Pipe& out() { return out_; }
  Pipe& err() { return err_; }  // not open when standard error is discarded

  // Closes our end of the child's standard input (the child sees end of input).
  void close_in();

  // Completes when the child has exited (and reaps it); returns its wait
  // status, or -1 when the wait itself failed or was cancelled.
  core::Task<int> wait_exit();

  long pid() const;

 private:
  struct Os;
  ChildProcess(boost::asio::any_io_executor ex);
  Pipe in_, out_, err_;
  std::unique_ptr<Os> os_;
};

// Whether a status from wait_exit() is a normal exit with code 0.
bool exited_with_success(int status);

// Whether a read error on a child's pipe means the child closed its end
// (Windows reports a closed pipe as broken, POSIX as end of file).
bool pipe_ended(const boost::system::error_code& ec);

}  // namespace core
