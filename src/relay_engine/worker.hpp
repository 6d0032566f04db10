// One destination worker per index 0..7 and ingest session.
//
// The worker follows its byte of PLAN: paused while it is 0 ("En pausa"),
// otherwise it runs publishing attempts ("Conectando", then "En directo" from
// the publisher) raced against a change of that byte. A finished attempt sets
// "issue<i>" to the text for its result and waits ("Reconectando", with the
// time of the next attempt as `retryAt`) 1, 2, 4 ... 32 s before the next; an
// attempt that lasted 31 s or more restarts the sequence at 1. A mode change
// drops the running attempt at once (closing its TLS connection and killing
// its FFmpeg processes) and starts over without delay. Runs until its ingest
// session cancels it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/header_cache.hpp"

namespace relay_engine {

// It follows `context.PLAN` and reports into `context.STATE`; the context must
// outlive it. `blocking` is where the stored destination is read (the vault
// may block); without one it is read on the worker's own executor.
core::Task<void> worker(core::Context& context, FrameBus::Sender bus,
                        std::shared_ptr<HeaderCache> cache, unsigned index,
                        boost::asio::any_io_executor blocking = {});

// The panel text for an attempt's result: "TIMEOUT", "REJECT" and "PIPE" have
// their own, every other result (success included) asks to check the server.
std::string issue_text(const core::Status& result);

// Next wait after a failed attempt that lasted `lasted_seconds` whole seconds.
struct Backoff {
  unsigned seconds = 1;
  // The wait for this failure; the following one doubles up to 32.
  unsigned after_attempt(std::uint64_t lasted_seconds) {
    if (lasted_seconds >= 31) seconds = 1;
    const unsigned wait = seconds;
    seconds = wait * 2 > 32 ? 32 : wait * 2;
    return wait;
  }
  void reset() { seconds = 1; }
};

}  // namespace relay_engine
