/*
 * Passes media frames from any number of senders to one receiver through a fixed-size ring guarded
 * by a mutex. A side that cannot go on parks on a channel outside the lock, and the other side
 * rings that channel once it has changed the state and unlocked. The receiver keeps one reusable
 * channel and a flag saying it is parked, while a blocked sender queues a fresh channel for each
 * wait. A ring is only a hint: whoever wakes takes the lock and checks the state again. The queue
 * ends for the receiver when the last sender is gone and the ring is empty, and for senders as
 * soon as the receiver is released.
 */
#include "relay_engine/queues.hpp"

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

// The queued frames in slots made once: queuing and taking allocate nothing.
class FrameRing {
 public:
  explicit FrameRing(std::size_t capacity) : slots_(capacity) {}
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return slots_.size(); }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == slots_.size(); }
  void push_back(Frame frame) {  // only below the capacity
    // The tail is derived from head and count: with 4 slots, first_ 3 and count_ 2, the frame goes
    // to slot (3 + 2) % 4 = 1.
    slots_[(first_ + count_++) % slots_.size()] = std::move(frame);
  }
  Frame& front() { return slots_[first_]; }
  void pop_front() {
    slots_[first_] = Frame{};  // the payload reference goes at once
    first_ = (first_ + 1) % slots_.size();
    --count_;
  }
  void clear() {
    while (!empty()) pop_front();
  }

 private:
  std::vector<Frame> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

struct FrameQueue::State {
  explicit State(std::size_t capacity) : frames(capacity) {}
  std::mutex mutex;
  FrameRing frames;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Wakeup> receiver_channel;  // the receiver's, made on its first wait
  bool receiver_waiting = false;             // parked on it; the next change must notify
  bool woken = false;                        // a Waker rang since the last wait()

  // Under the lock: the receiver's channel if it must be woken.
  std::shared_ptr<Wakeup> take_receiver() {
    // Clearing the flag here means one parking is rung once, however many frames follow before the
    // receiver runs again.
    if (!receiver_waiting) return nullptr;
    receiver_waiting = false;
    return receiver_channel;
  }
  std::list<std::shared_ptr<Wakeup>> send_waiters;

  static void wake(std::shared_ptr<Wakeup> w) {
    // The channels buffer one signal, so a ring that lands between the unlock and async_receive is
    // kept. If the buffer is already full the send fails harmlessly, as a signal is waiting there
    // anyway.
    if (w) w->try_send(boost::system::error_code{});
  }
};

std::pair<FrameQueue::Sender, FrameQueue::Receiver> FrameQueue::create(std::size_t capacity) {
  auto state = std::make_shared<State>(capacity);
  return {Sender(state), Receiver(state)};
}

FrameQueue::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// A copy goes through the counting constructor; a move takes over the source's count and leaves it
// null, which the destructor skips.
FrameQueue::Sender::Sender(const Sender& other) : Sender(other.state_) {}

FrameQueue::Sender::Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}

FrameQueue::Sender& FrameQueue::Sender::operator=(Sender other) noexcept {
  // The old state leaves in the by-value parameter, whose destructor lowers that queue's sender
  // count.
  std::swap(state_, other.state_);
  return *this;
}

FrameQueue::Sender::~Sender() {
  if (!state_) return;
  std::shared_ptr<Wakeup> w;
  {
    std::lock_guard lock(state_->mutex);
    // The last sender wakes a parked recv() so that it can see the end instead of waiting forever.
    if (--state_->senders == 0) w = state_->take_receiver();
  }
  State::wake(std::move(w));
}

bool FrameQueue::Sender::try_send(Frame frame) const {
  std::shared_ptr<Wakeup> w;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->frames.full()) return false;
    state_->frames.push_back(std::move(frame));
    w = state_->take_receiver();
  }
  State::wake(std::move(w));
  return true;
}

bool FrameQueue::Sender::try_send_later(Frame frame) const {
  std::shared_ptr<Wakeup> w;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->frames.full()) return false;
    state_->frames.push_back(std::move(frame));
    // Wakes the receiver only from half full: with capacity 8, the first three frames stay quiet
    // and the fourth rings. Frames below that mark wait for notify() or another waking call.
    if (state_->frames.size() * 2 >= state_->frames.capacity()) w = state_->take_receiver();
  }
  State::wake(std::move(w));
  return true;
}

void FrameQueue::Sender::notify() const {
  std::shared_ptr<Wakeup> w;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->frames.empty()) w = state_->take_receiver();
  }
  State::wake(std::move(w));
}

core::Task<bool> FrameQueue::Sender::send(Frame frame) const {
  auto ex = co_await asio::this_coro::executor;
  // The coroutine holds its own reference, so the state outlives the Sender during a wait.
  auto state = state_;
  for (;;) {
    std::shared_ptr<Wakeup> wait;
    std::shared_ptr<Wakeup> w;
    {
      std::lock_guard lock(state->mutex);
      if (!state->receiver_alive) co_return false;
      if (!state->frames.full()) {
        // The frame is moved only once there is room, so it is still intact after each failed
        // round.
        state->frames.push_back(std::move(frame));
        w = state->take_receiver();
      } else {
        wait = std::make_shared<Wakeup>(ex, 1);
        state->send_waiters.push_back(wait);
      }
    }
    if (!wait) {
      State::wake(std::move(w));
      co_return true;
    }
    auto [ec] = co_await wait->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      std::lock_guard lock(state->mutex);
      // Does nothing if a receive has already swapped the list out; otherwise it keeps a dead
      // channel from staying queued.
      state->send_waiters.remove(wait);
      co_return false;
    }
  }
}

FrameQueue::Receiver::Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

FrameQueue::Receiver& FrameQueue::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

FrameQueue::Receiver::~Receiver() { release(); }

void FrameQueue::Receiver::release() {
  if (!state_) return;
  std::list<std::shared_ptr<Wakeup>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    // Queued frames are dropped under the lock. The senders woken below then find receiver_alive
    // false and return false.
    state_->frames.clear();
    waiters.swap(state_->send_waiters);
  }
  for (auto& w : waiters) State::wake(w);
  state_.reset();
}

std::optional<Frame> FrameQueue::Receiver::try_recv() {
  if (!state_) return std::nullopt;
  std::optional<Frame> frame;
  std::list<std::shared_ptr<Wakeup>> room;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->frames.empty()) return std::nullopt;
    frame = std::move(state_->frames.front());
    state_->frames.pop_front();
    // Every parked sender is rung for one free slot, so a cancelled one cannot swallow the only
    // signal.
    room.swap(state_->send_waiters);
  }
  for (auto& w : room) State::wake(w);
  return frame;
}

core::Task<bool> FrameQueue::Receiver::wait() {
  if (!state_) co_return true;
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Wakeup> wait;
    {
      std::lock_guard lock(state_->mutex);
      auto& st = *state_;
      st.receiver_waiting = false;
      // A wake() that came before this call is remembered in woken, so it is not lost. Several
      // collapse into one true, so the caller must look at all its sources after each return. The
      // sender count is not checked: when the last sender leaves, the loop simply parks again.
      if (st.woken || !st.frames.empty()) {
        st.woken = false;
        co_return true;
      }
      if (!st.receiver_channel) st.receiver_channel = std::make_shared<Wakeup>(ex, 1);
      st.receiver_waiting = true;
      wait = st.receiver_channel;
    }
    auto [ec] = co_await wait->async_receive(asio::as_tuple(asio::use_awaitable));
    // False means the wait itself was cancelled. The parked flag may stay set and leave a stale
    // signal in the channel, which costs a later wait one extra turn of the loop.
    if (ec) co_return false;
  }
}

FrameQueue::Receiver::Waker FrameQueue::Receiver::waker() const {
  Waker w;
  // A Waker shares the state without counting as a sender, so holding one does not delay the end
  // seen by recv().
  w.state_ = state_;
  return w;
}

void FrameQueue::Receiver::Waker::wake() const {
  if (!state_) return;
  std::shared_ptr<Wakeup> w;
  {
    std::lock_guard lock(state_->mutex);
    state_->woken = true;
    w = state_->take_receiver();
  }
  State::wake(std::move(w));
}

core::Task<std::optional<Frame>> FrameQueue::Receiver::recv() {
  if (!state_) co_return std::nullopt;
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::optional<Frame> frame;
    std::shared_ptr<Wakeup> wait;
    std::list<std::shared_ptr<Wakeup>> room;
    {
      std::lock_guard lock(state_->mutex);
      auto& st = *state_;
      st.receiver_waiting = false;
      if (!st.frames.empty()) {
        frame = std::move(st.frames.front());
        st.frames.pop_front();
        // Room for one more: let the waiting senders (at most the transform's
        // two readers) race for it; losers park again.
        room.swap(st.send_waiters);
      } else if (st.senders == 0) {
        // Reached only with an empty ring, so frames queued before the last sender left are still
        // delivered.
        co_return std::nullopt;
      } else {
        // One channel for the receiver's whole life: waiting allocates nothing.
        if (!st.receiver_channel) st.receiver_channel = std::make_shared<Wakeup>(ex, 1);
        st.receiver_waiting = true;
        wait = st.receiver_channel;
      }
    }
    if (frame) {
      for (auto& w : room) State::wake(w);
      co_return frame;
    }
    auto [ec] = co_await wait->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
  }
}

}  // namespace relay_engine
