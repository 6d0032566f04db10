// The asynchronous runtime: one io_context run by a small pool of threads.
// Every background task (supervisor, OBS monitor, ingest, workers, command
// tasks) is a C++20 coroutine on it. Objects touched by several coroutines
// either lock (the status document, channels) or live on one strand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace core {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(std::size_t threads = default_threads());
  ~Runtime();  // stops the context and joins the threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }
  void stop();
  // Lets the threads finish once no work is left and waits up to `limit` for
  // that; false if work remained. Tasks that finish asynchronously after their
  // owner ended (nested task sets being cancelled) are done when this is true.
  bool drain(std::chrono::milliseconds limit);

  static std::size_t default_threads();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::mutex idle_mutex_;
  std::condition_variable idle_;
  std::size_t finished_ = 0;
};

}  // namespace core
