// The thread one ingest session's media runs on.
//
// Each OBS session moves its connection onto a private event loop served by
// one thread: the ingest, its eight workers, their publishers, transforms and
// meters then hand frames to each other without waking a second thread or
// taking a contended lock, and without strands. Calls that may block (the
// vault) leave this thread for the owner's runtime.
//
// The owner ends it with `finish`: the loop runs on until nothing is left on
// it (tasks that were only cancelled, nested task sets still ending, FFmpeg
// children being reaped), then the thread ends. Only then is the handle
// destroyed, so nothing on the thread ever outlives what it uses.
#pragma once

#include <memory>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>

namespace relay_engine {

class RelayThread {
 public:
  // `owner`: the executor `finish` completes on.
  explicit RelayThread(boost::asio::any_io_executor owner);
  // Joins the thread. Without a completed `finish` (the owner's frame torn
  // down with its runtime) the loop is stopped first and what was left on it
  // is destroyed here, after the join.
  ~RelayThread();
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;

  // True on the thread of any session: its tasks need no strands there.
  static bool current();

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  // Lets the loop end once no work is left on it and waits until the thread
  // has left it. Not interrupted by cancellation: what runs there must end
  // before its owner does.
  boost::asio::awaitable<void> finish();

 private:
  using Ended = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::shared_ptr<Ended> ended_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace relay_engine
