// A latest-value channel: one writer replaces the value, any number of
// coroutines wait for a change or for a condition on the value. Readers only
// ever see the newest value; intermediate ones may be skipped.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // The value with its version; versions grow by one with every replace.
  std::pair<T, std::uint64_t> read() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  // Wakes the waiters under the lock: a waiter's channel is only touched
  // while that waiter is still enlisted, so never once its event loop may be
  // gone (a channel outliving its loop writes into the loop's freed state).
  // try_send only posts the waiter's resumption, so nothing runs in here.
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ++version_;
    for (auto& w : waiters_) w->try_send(boost::system::error_code{});
    waiters_.clear();
  }

  // Waits until the version differs from `seen`; returns the new value and version.
  boost::asio::awaitable<std::pair<T, std::uint64_t>> changed(std::uint64_t seen) {
    for (;;) {
      std::optional<std::pair<T, std::uint64_t>> found;
      auto channel = co_await enlist_unless([&] {
        if (version_ != seen) found.emplace(value_, version_);
        return found.has_value();
      });
      if (!channel) co_return std::move(*found);
      co_await wait_on(channel);
    }
  }

  // Waits until `pred(value)` holds; returns that value (the one it held for).
  template <class Pred>
  boost::asio::awaitable<T> wait_until(Pred pred) {
    for (;;) {
      std::optional<T> found;
      auto channel = co_await enlist_unless([&] {
        if (pred(value_)) found.emplace(value_);
        return found.has_value();
      });
      if (!channel) co_return std::move(*found);
      co_await wait_on(channel);
    }
  }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // Registers a waiter unless `ready()` already holds (checked under the lock,
  // so no replace can slip between the check and the registration).
  template <class Ready>
  boost::asio::awaitable<std::shared_ptr<Channel>> enlist_unless(Ready ready) {
    auto ex = co_await boost::asio::this_coro::executor;
    std::lock_guard lock(mutex_);
    if (ready()) co_return nullptr;
    auto channel = std::make_shared<Channel>(ex, 1);
    waiters_.push_back(channel);
    co_return channel;
  }

  boost::asio::awaitable<void> wait_on(std::shared_ptr<Channel> channel) {
    struct Unregister {
      Watch* self;
      std::shared_ptr<Channel> ch;
      ~Unregister() {
        std::lock_guard lock(self->mutex_);
        self->waiters_.remove(ch);
      }
    } unregister{this, channel};
    co_await channel->async_receive(boost::asio::use_awaitable);
  }

  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::list<std::shared_ptr<Channel>> waiters_;
};

}  // namespace core
