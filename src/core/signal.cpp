#include "core/signal.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

namespace asio = boost::asio;

// Wakes the waiters under the lock, as Watch::replace does: a channel is
// only touched while its waiter is enlisted, never once the waiter's event
// loop may be gone, and try_send only posts the waiter's resumption.
void Signal::fire() {
  std::lock_guard lock(mutex_);
  if (fired_) return;
  fired_ = true;
  for (auto& w : waiters_) w->try_send(boost::system::error_code{});
  waiters_.clear();
}

bool Signal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

asio::awaitable<void> Signal::wait() {
  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(ex, 1);
  {
    std::lock_guard lock(mutex_);
    if (fired_) co_return;
    waiters_.push_back(channel);
  }
  struct Unregister {
    Signal* self;
    std::shared_ptr<Channel> ch;
    ~Unregister() {
      std::lock_guard lock(self->mutex_);
      self->waiters_.remove(ch);
    }
  } unregister{this, channel};
  co_await channel->async_receive(asio::use_awaitable);
}

}  // namespace core
