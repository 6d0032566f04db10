// An asynchronous semaphore with exactly one permit. `try_take` never waits;
// `take` waits in arrival order. The permit is released when the returned
// Permit object is destroyed, on every exit path.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace core {

class OnePermit {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { reset(); }
    void reset() {
      if (owner_) std::exchange(owner_, nullptr)->release();
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class OnePermit;
    explicit Permit(OnePermit* owner) : owner_(owner) {}
    OnePermit* owner_ = nullptr;
  };

  std::optional<Permit> try_take();
  boost::asio::awaitable<Permit> take();
  bool taken() const;

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct Waiter {
    std::shared_ptr<Channel> channel;
    bool granted = false;
  };
  void release();

  mutable std::mutex mutex_;
  bool taken_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace core
