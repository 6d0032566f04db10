#include "core/permit.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

namespace asio = boost::asio;

std::optional<OnePermit::Permit> OnePermit::try_take() {
  std::lock_guard lock(mutex_);
  if (taken_) return std::nullopt;
  taken_ = true;
  return Permit(this);
}

bool OnePermit::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

asio::awaitable<OnePermit::Permit> OnePermit::take() {
  auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (!taken_) {
      taken_ = true;
      co_return Permit(this);
    }
    waiter->channel = std::make_shared<Channel>(ex, 1);
    waiters_.push_back(waiter);
  }
  // A waiter cancelled after the permit was handed to it must pass it on.
  struct Leave {
    OnePermit* self;
    std::shared_ptr<Waiter> w;
    bool done = false;
    ~Leave() {
      if (done) return;
      bool pass_on = false;
      {
        std::lock_guard lock(self->mutex_);
        auto it = std::find(self->waiters_.begin(), self->waiters_.end(), w);
        if (it != self->waiters_.end()) self->waiters_.erase(it);
        pass_on = w->granted;
      }
      if (pass_on) self->release();
    }
  } leave{this, waiter};
  co_await waiter->channel->async_receive(asio::use_awaitable);
  leave.done = true;
  co_return Permit(this);
}

// Wakes the next waiter under the lock, as Watch::replace does: its channel
// is only touched while it is enlisted, never once its event loop may be
// gone, and try_send only posts the waiter's resumption.
void OnePermit::release() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    taken_ = false;
    return;
  }
  auto& next = waiters_.front();
  next->granted = true;  // the permit moves straight to the next waiter
  next->channel->try_send(boost::system::error_code{});
  waiters_.pop_front();
}

}  // namespace core
