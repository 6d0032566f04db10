// The thread one ingest session's media runs on.
//
// Each OBS session moves its connection onto a private event loop served by
// one thread: the ingest, its eight workers, their publishers, transforms and
// meters then hand frames to each other without waking a second thread or
// taking a contended lock, which halves the relay's own CPU. Calls that may
// block (the vault) leave this thread for the caller's runtime (`offload`).
//
// Destroying the handle stops the loop, joins the thread and destroys what
// was still queued on it (every task of the session has ended by then).
#pragma once

#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace relay_engine {

class RelayThread {
 public:
  RelayThread();
  ~RelayThread();
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;

  // True on the thread of any session: its tasks need no strands there.
  static bool current();

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace relay_engine
