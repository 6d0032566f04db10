#include "relay_engine/frame_bus.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace relay_engine {

namespace asio = boost::asio;
using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct FrameBus::Subscription {
  std::uint64_t next = 0;          // sequence number of the next frame to read
  bool waiting = false;            // parked on `wakeup`; the sender must notify
  std::shared_ptr<Wakeup> wakeup;  // created on the first wait, on the waiter's executor
};

struct FrameBus::State {
  std::mutex mutex;
  std::array<Frame, capacity> ring;
  // Per slot: subscribers that have not read it yet. The last reader lets the
  // frame go, so the ring holds only frames some destination still needs,
  // not the last 512 whatever the bitrate.
  std::array<std::uint32_t, capacity> unread{};
  std::uint64_t head = 0;  // sequence number of the next frame to send
  bool closed = false;
  std::list<std::shared_ptr<Subscription>> subs;

  // Under the lock: one reader fewer for the frame with sequence `seq`.
  void read_one(std::uint64_t seq) {
    const auto slot = seq % capacity;
    if (unread[slot] > 0 && --unread[slot] == 0) ring[slot] = Frame{};
  }

  void notify(std::vector<std::shared_ptr<Wakeup>>& out) {
    for (auto& s : subs) {
      if (s->waiting) {
        s->waiting = false;
        out.push_back(s->wakeup);
      }
    }
  }
};

// Closes the bus when the last Sender copy is destroyed.
struct FrameBus::Sender::Token {
  std::shared_ptr<State> state;
  ~Token() {
    std::vector<std::shared_ptr<Wakeup>> wake;
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      state->notify(wake);
    }
    for (auto& w : wake) w->try_send(boost::system::error_code{});
  }
};

FrameBus::Sender FrameBus::create() {
  Sender s;
  s.token_ = std::make_shared<Sender::Token>();
  s.token_->state = std::make_shared<State>();
  return s;
}

bool FrameBus::Sender::send(const Frame& frame) const {
  auto& st = *token_->state;
  // Reused: a send allocates nothing. try_send only posts, so no send can
  // start inside another on the same thread.
  static thread_local std::vector<std::shared_ptr<Wakeup>> wake;
  {
    std::lock_guard lock(st.mutex);
    if (st.subs.empty()) return false;
    // The overwritten frame's reference is released under the lock; it only
    // decrements a count (the payload is freed by whoever holds it last).
    st.ring[st.head % capacity] = frame;
    st.unread[st.head % capacity] = static_cast<std::uint32_t>(st.subs.size());
    ++st.head;
    st.notify(wake);
  }
  for (auto& w : wake) w->try_send(boost::system::error_code{});
  wake.clear();
  return true;
}

FrameBus::Receiver FrameBus::Sender::subscribe() const {
  auto state = token_->state;
  auto sub = std::make_shared<Subscription>();
  {
    std::lock_guard lock(state->mutex);
    sub->next = state->head;
    state->subs.push_back(sub);
  }
  return Receiver(std::move(state), std::move(sub));
}

std::size_t FrameBus::Sender::subscribers() const {
  std::lock_guard lock(token_->state->mutex);
  return token_->state->subs.size();
}

FrameBus::Receiver::Receiver(std::shared_ptr<State> state, std::shared_ptr<Subscription> sub)
    : state_(std::move(state)), sub_(std::move(sub)) {}

FrameBus::Receiver& FrameBus::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    sub_ = std::move(other.sub_);
    missed_ = other.missed_;
  }
  return *this;
}

FrameBus::Receiver::~Receiver() { release(); }

void FrameBus::Receiver::release() {
  if (!state_) return;
  // The state may die with this reference: unlock before letting it go.
  auto state = std::move(state_);
  {
    std::lock_guard lock(state->mutex);
    state->subs.remove(sub_);
    // The frames it had still to read (those not overwritten yet) need it no more.
    const auto oldest = state->head > capacity ? state->head - capacity : 0;
    for (auto seq = std::max(sub_->next, oldest); seq < state->head; ++seq) state->read_one(seq);
  }
  sub_.reset();
}

std::optional<core::Result<Frame>> FrameBus::Receiver::take_locked() {
  auto& st = *state_;
  auto& sub = *sub_;
  if (st.head - sub.next > capacity) {
    missed_ = st.head - capacity - sub.next;
    sub.next = st.head - capacity;
    return core::Result<Frame>(core::fail("LAGGED"));
  }
  if (sub.next < st.head) {
    const auto slot = sub.next % capacity;
    // The last reader takes the frame itself instead of a copy.
    Frame f = st.unread[slot] == 1 ? std::move(st.ring[slot]) : st.ring[slot];
    st.read_one(sub.next);
    ++sub.next;
    return core::Result<Frame>(std::move(f));
  }
  if (st.closed) return core::Result<Frame>(core::fail("CLOSED"));
  return std::nullopt;
}

std::optional<core::Result<Frame>> FrameBus::Receiver::try_recv() {
  if (!state_) return core::Result<Frame>(core::fail("CLOSED"));
  std::lock_guard lock(state_->mutex);
  return take_locked();
}

core::Task<core::Result<Frame>> FrameBus::Receiver::recv() {
  if (!state_) co_return core::fail("CLOSED");
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Wakeup> wakeup;
    {
      std::lock_guard lock(state_->mutex);
      sub_->waiting = false;
      if (auto got = take_locked()) co_return std::move(*got);
      if (!sub_->wakeup) sub_->wakeup = std::make_shared<Wakeup>(ex, 1);
      sub_->waiting = true;
      wakeup = sub_->wakeup;
    }
    auto [ec] = co_await wakeup->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return core::fail("CANCELLED");
  }
}

}  // namespace relay_engine
