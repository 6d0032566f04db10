// Structured ownership of background coroutines. Every task spawned into a
// TaskSet runs on its own strand with its own cancellation signal; destroying
// the set requests cancellation of all of them, and `shutdown` also waits
// until they have all finished (so nothing they own outlives the caller).
// A task that ends by an exception the set did not cause by cancelling it
// leaves one line on stderr.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "core/signal.hpp"

namespace core {

// The one line on stderr for a task that ended by `fault` (not cancelled),
// for tasks whose owner is not a TaskSet.
void report_task_fault(std::exception_ptr fault);

class TaskSet {
 public:
  // `own_strands` false: the children run on `ex` itself. Only for an
  // executor whose context one thread runs, where a strand adds nothing but
  // cost to every hand-off.
  explicit TaskSet(boost::asio::any_io_executor ex, bool own_strands = true);
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Starts `task`; the returned signal fires when it has finished, however it ended.
  std::shared_ptr<Signal> spawn(boost::asio::awaitable<void> task);

  // Requests cancellation of every task (they finish asynchronously).
  void cancel();
  // Cancels every task and waits until all have finished.
  boost::asio::awaitable<void> shutdown();
  std::size_t size() const;

 private:
  struct Entry {
    boost::asio::any_io_executor executor;  // the task's strand, or `ex_` itself
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    std::shared_ptr<Signal> done;
    bool cancelled = false;  // the set asked it to end
  };
  struct Shared {
    std::mutex mutex;
    std::list<Entry> entries;
    std::shared_ptr<Signal> empty = std::make_shared<Signal>();
  };
  boost::asio::any_io_executor ex_;
  bool own_strands_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace core
