/*
 * Runs coroutines as a group that can be cancelled and awaited together. Spawning lists an entry
 * and starts the task; its completion handler removes the entry, reports an unexpected fault and
 * fires the signals that waiters hold. The handlers share ownership of the list and its mutex, so
 * they still work when tasks finish after the set is destroyed.
 */
#include "core/task_set.hpp"

#include <exception>
#include <iostream>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace core {

namespace asio = boost::asio;

// Names what ended a task: a system error by its own text, anything else by
// its kind only, since an exception's message may quote what the task was
// handling (a key, a token).
void report_task_fault(std::exception_ptr fault) {
  std::string line = "relaydeck: a background task failed: ";
  try {
    std::rethrow_exception(fault);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return;  // cancelled from inside
    line += e.code().message();
  } catch (const std::exception&) {
    line += "unexpected exception";
  } catch (...) {
    line += "unknown exception";
  }
  std::cerr << line + "\n";
}

TaskSet::TaskSet(asio::any_io_executor ex, bool own_strands)
    : ex_(std::move(ex)), own_strands_(own_strands), shared_(std::make_shared<Shared>()) {
  // A new set has no tasks, so its signal starts out fired; otherwise shutdown on an unused set
  // would never return.
  shared_->empty->fire();
}

TaskSet::~TaskSet() { cancel(); }

std::shared_ptr<Signal> TaskSet::spawn(asio::awaitable<void> task) {
  Entry entry{own_strands_ ? asio::any_io_executor(asio::make_strand(ex_)) : ex_,
              std::make_shared<asio::cancellation_signal>(), std::make_shared<Signal>()};
  std::list<Entry>::iterator it;
  {
    std::lock_guard lock(shared_->mutex);
    // A Signal fires only once, so the first task after an empty spell needs a fresh one.
    if (shared_->entries.empty()) shared_->empty = std::make_shared<Signal>();
    shared_->entries.push_back(entry);
    it = std::prev(shared_->entries.end());
  }
  auto shared = shared_;
  auto done = entry.done;
  // The slot is bound on the task's strand; the signal is only emitted there.
  asio::co_spawn(entry.executor, std::move(task),
                 asio::bind_cancellation_slot(
                     entry.signal->slot(), [shared, it, done](std::exception_ptr fault) {
                       std::shared_ptr<Signal> empty;
                       bool cancelled = false;
                       {
                         std::lock_guard lock(shared->mutex);
                         cancelled = it->cancelled;
                         // List iterators survive changes to other entries, so this one is still
                         // valid here; the cancelled flag has to be read before the erase.
                         shared->entries.erase(it);
                         // Copied under the lock: a spawn right after it installs a new signal,
                         // which this handler must not fire.
                         if (shared->entries.empty()) empty = shared->empty;
                       }
                       if (fault && !cancelled) report_task_fault(fault);
                       done->fire();
                       if (empty) empty->fire();
                     }));
  return done;
}

void TaskSet::cancel() {
  std::lock_guard lock(shared_->mutex);
  for (auto& e : shared_->entries) {
    e.cancelled = true;
    // The captured pointer keeps the signal alive if the task finishes and its entry is erased
    // before this runs.
    asio::post(e.executor, [sig = e.signal] { sig->emit(asio::cancellation_type::all); });
  }
}

asio::awaitable<void> TaskSet::shutdown() {
  std::shared_ptr<Signal> empty;
  {
    std::lock_guard lock(shared_->mutex);
    empty = shared_->empty;
  }
  cancel();
  co_await empty->wait();
}

std::size_t TaskSet::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->entries.size();
}

}  // namespace core
