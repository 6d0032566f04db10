/*
 * Runs one destination's publishing loop and picks the panel text for a failed attempt. Each pass
 * takes a fresh mode from the plan, then either parks until the plan changes or races an attempt
 * against a change of its own entry. A finished attempt leaves its result and evidence, from which
 * the issue text, wait, failure count and diagnosis are derived before the loop sleeps. Backoff
 * and failure count outlive the passes and reset under different conditions.
 */
#include "relay_engine/worker.hpp"

#include <chrono>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"
#include "core/status.hpp"
#include "relay_engine/diagnosis.hpp"
#include "relay_engine/input_watch.hpp"
#include "relay_engine/publisher.hpp"
#include "relay_engine/report.hpp"

namespace relay_engine {

namespace asio = boost::asio;

std::string issue_text(const core::Status& result) {
  if (!result.ok()) {
    if (result.error() == "TIMEOUT") return "Sin video de OBS";
    if (result.error() == "REJECT") return "Destino rechazado";
    if (result.error() == "PIPE") return "Revisa H.264, AAC y FFmpeg";
  }
  return "Comprueba servidor y clave";
}

core::Task<void> worker(core::Context& context, FrameBus::Sender bus,
                        std::shared_ptr<HeaderCache> cache, unsigned index,
                        asio::any_io_executor blocking) {
  using namespace asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  auto ex = co_await asio::this_coro::executor;
  Backoff backoff;
  unsigned failures = 0;  // attempts failed in a row, shown with the diagnosis
  for (;;) {
    auto [modes, version] = context.PLAN.read();
    const std::uint8_t mode = modes[index];
    if (mode == 0) {
      failures = 0;
      clear_diagnosis(context.STATE, index);
      report(context.STATE, index, "En pausa", 0, 0);
      co_await context.PLAN.changed(version);
      continue;
    }
    // Looks at this worker's entry alone, so a change to another destination does not interrupt
    // it. The mode is captured by value because both the attempt and the later wait compare
    // against it.
    auto moved = [index, mode](const core::Modes& m) { return m[index] != mode; };

    const auto started = Clock::now();
    report(context.STATE, index, "Conectando", 0, 0);
    // The loser of this race is cancelled and destroyed before it returns:
    // a dropped attempt has closed its connection and killed its FFmpeg.
    AttemptEvidence evidence;
    auto ended = co_await (publish(context.STATE, index, mode, bus, cache, blocking, &evidence) ||
                           context.PLAN.wait_until(moved));
    // Index 1 means the plan changed first: there is no result to report, and the failure count
    // stays as it was.
    if (ended.index() == 1) {
      backoff.reset();
      continue;
    }
    const auto& result = std::get<0>(ended);
    context.STATE.set("issue" + std::to_string(index), issue_text(result));
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    // Three attempts of 5 s each wait 1, 2 and 4 s; a fourth lasting 40 s waits 1 s again.
    const unsigned wait = backoff.after_attempt(static_cast<std::uint64_t>(lasted));
    // An attempt that got live starts a new row: after two failures, a live one that drops counts
    // as 1, not 3.
    failures = evidence.stage == RtmpStage::live ? 1 : failures + 1;
    evidence.input_unsuitable = unsuitable_input(context.STATE);
    if (auto diagnosis = diagnose(result, evidence, platform_name(index, evidence.host))) {
      write_diagnosis(context.STATE, index, *diagnosis, failures,
                      core::clock_ms() + wait * 1000ull);
    }
    report_reconnecting(context.STATE, index, std::uint64_t{wait} * 1000);
    asio::steady_timer timer(ex, std::chrono::seconds(wait));
    co_await (timer.async_wait(asio::use_awaitable) || context.PLAN.wait_until(moved));
  }
}

}  // namespace relay_engine
