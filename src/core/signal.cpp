#include "core/signal.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/as_tuple.hpp>

namespace core {

namespace asio = boost::asio;

void Signal::fire() {
  std::list<std::shared_ptr<Channel>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w->try_send(boost::system::error_code{});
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
