// The frame bus: a broadcast ring of 512 frames, one per ingest session.
//
// One producer (the ingest) sends; senders never wait. Each subscriber gets
// every frame sent after it subscribed, in order, until it falls more than 512
// frames behind ("LAGGED") or every Sender handle is gone ("CLOSED"). Nothing is
// kept for future subscribers: a send while nobody is subscribed fails.
//
// Sender handles are copyable (workers hold clones only to subscribe); the bus
// closes when the last one is destroyed. Safe across runtime threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/frame.hpp"

namespace relay_engine {

class FrameBus {
 public:
  static constexpr std::size_t capacity = 512;

  struct State;
  struct Subscription;

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // Waits for the next frame. Errors: "LAGGED" (the oldest frames were
    // overwritten; missed() tells how many, and the receiver continues from the
    // oldest frame still held), "CLOSED" (producer gone and everything read),
    // "CANCELLED" (the wait was cancelled).
    core::Task<core::Result<Frame>> recv();

    // Never waits: the next frame or the error recv() would give, or nothing
    // when no frame is waiting yet.
    std::optional<core::Result<Frame>> try_recv();

    // Frames skipped by the last "LAGGED" error.
    std::uint64_t missed() const { return missed_; }

   private:
    friend class FrameBus;
    Receiver(std::shared_ptr<State> state, std::shared_ptr<Subscription> sub);
    void release();
    // Under the lock: a frame, an error, or nothing yet.
    std::optional<core::Result<Frame>> take_locked();
    std::shared_ptr<State> state_;
    std::shared_ptr<Subscription> sub_;
    std::uint64_t missed_ = 0;
  };

  class Sender {
   public:
    // Never waits. False when nobody is subscribed (the frame is discarded).
    bool send(const Frame& frame) const;
    // A receiver positioned after the newest frame sent so far.
    Receiver subscribe() const;
    std::size_t subscribers() const;

   private:
    friend class FrameBus;
    struct Token;
    std::shared_ptr<Token> token_;
  };

  static Sender create();
};

}  // namespace relay_engine
