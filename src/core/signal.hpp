// A one-shot asynchronous flag: any thread may `fire` it, any number of
// coroutines may wait for it. Waiting after it fired returns at once.
#pragma once

#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace core {

class Signal {
 public:
  void fire();
  bool fired() const;
  // Completes once fire() was called (or throws on cancellation of the waiter).
  boost::asio::awaitable<void> wait();

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::list<std::shared_ptr<Channel>> waiters_;
};

}  // namespace core
