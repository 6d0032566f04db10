// Bounded frame queues of one publishing attempt.
//
// OutputQueue (64): the transform's two readers send and wait for room, so a
// slow platform pushes back onto FFmpeg's output pipe; the publisher receives.
// MeterQueue (60): the publisher only tries to send (drops when full); the
// level meter receives.
//
// Sender handles are copyable; a receive returns nothing once every sender
// copy is gone and the queue is empty. Sending fails once the receiver is gone.
// Safe across runtime threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime.hpp"
#include "relay_engine/frame.hpp"

namespace relay_engine {

class FrameQueue {
 public:
  struct State;

  class Sender {
   public:
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept;
    Sender& operator=(Sender other) noexcept;
    ~Sender();

    // Waits for room. False when the receiver is gone (or the wait was cancelled).
    core::Task<bool> send(Frame frame) const;
    // Never waits. False when the queue is full or the receiver is gone.
    bool try_send(Frame frame) const;
    // As try_send, but the receiver is woken only once the queue is half
    // full; `notify` hands over what is queued. Several frames then cost the
    // receiver one wake-up (and its pipe one write) instead of one each.
    bool try_send_later(Frame frame) const;
    // Wakes a waiting receiver when frames are queued.
    void notify() const;

   private:
    friend class FrameQueue;
    explicit Sender(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // The next frame; nothing once every sender is gone and the queue is
    // empty (or when the wait was cancelled).
    core::Task<std::optional<Frame>> recv();
    // Never waits: the next frame, or nothing when none is queued.
    std::optional<Frame> try_recv();

    // Waits until a frame is queued or a Waker of this receiver was woken
    // since the last wait: lets one consumer wait for this queue and its
    // other sources in one place (a queue whose senders are gone adds
    // nothing). False when the wait itself was cancelled.
    core::Task<bool> wait();

    class Waker {
     public:
      void wake() const;  // any thread
     private:
      friend class Receiver;
      std::shared_ptr<State> state_;
    };
    Waker waker() const;

   private:
    friend class FrameQueue;
    explicit Receiver(std::shared_ptr<State> state);
    void release();
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create(std::size_t capacity);
};

struct OutputQueue {
  static constexpr std::size_t capacity = 64;
  using Sender = FrameQueue::Sender;
  using Receiver = FrameQueue::Receiver;
  static std::pair<Sender, Receiver> create() { return FrameQueue::create(capacity); }
};

struct MeterQueue {
  static constexpr std::size_t capacity = 60;
  using Sender = FrameQueue::Sender;  // use try_send only
  using Receiver = FrameQueue::Receiver;
  static std::pair<Sender, Receiver> create() { return FrameQueue::create(capacity); }
};

}  // namespace relay_engine
