/*
 * Runs an io_context on its own thread from construction until finish drops the work guard and the
 * loop drains. The thread then signals a one-slot channel, which finish awaits before the
 * destructor joins.
 */
#include "relay_engine/relay_thread.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace relay_engine {

namespace asio = boost::asio;

namespace {
thread_local bool on_relay_thread = false;
}

RelayThread::RelayThread(asio::any_io_executor owner)
    : work_(context_.get_executor()), ended_(std::make_shared<Ended>(std::move(owner), 1)) {
  thread_ = std::thread([this, ended = ended_] {
    on_relay_thread = true;
    context_.run();
    // The slot buffers the signal, so it is kept even when finish is not waiting yet.
    ended->try_send(boost::system::error_code{});
  });
}

bool RelayThread::current() {
  return on_relay_thread;
}

asio::awaitable<void> RelayThread::finish() {
  work_.reset();
  // An unconnected slot: the owner's cancellation does not reach this wait.
  (void)co_await ended_->async_receive(
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
  finished_ = true;
}

RelayThread::~RelayThread() {
  work_.reset();
  // Work still on the loop could keep run() going and block the join.
  if (!finished_) context_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace relay_engine
