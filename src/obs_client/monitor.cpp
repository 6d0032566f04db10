// The OBS monitor: one kept connection, a poll a second, figures into the
// status document. It never ends and reports nothing but status keys; each
// attempt to connect leaves why it failed in `obsProblem` (null once
// connected), so the panel can say why OBS is out of reach.
#include <chrono>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/deadline.hpp"
#include "obs_client/json_path.hpp"
#include "obs_client/limits.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_client/rate.hpp"

namespace obs_client {

namespace asio = boost::asio;

namespace {

struct Poll {
  Json stats;
  Json stream;
};

struct Sample {
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::time_point at;
};

core::Task<core::Result<Poll>> poll(Connection& conn) {
  auto stats = co_await request(conn, "GetStats");
  if (!stats) co_return stats.take_error();
  auto stream = co_await request(conn, "GetStreamStatus");
  if (!stream) co_return stream.take_error();
  co_return Poll{std::move(*stats), std::move(*stream)};
}

core::Task<void> pause(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Values are copied as OBS sent them; a missing member becomes null.
void publish(core::StatusDocument& document, const Poll& p) {
  document.set("obs", true);
  document.set("cpu", copy_at(p.stats, {"cpuUsage"}));
  document.set("reconnecting", copy_at(p.stream, {"outputReconnecting"}));
  document.set("total", copy_at(p.stream, {"outputTotalFrames"}));
  document.set("fps", copy_at(p.stats, {"activeFps"}));
  document.set("live", copy_at(p.stream, {"outputActive"}));
  document.set("lost", copy_at(p.stream, {"outputSkippedFrames"}));
}

// Polls on one connection until a poll fails or is late; returning drops the
// connection, which a failed or cut-short request leaves unusable anyway.
core::Task<void> poll_until_failure(core::StatusDocument& document, Connection conn) {
  std::optional<Sample> previous;  // a new connection starts without one
  for (;;) {
    auto polled = co_await core::within(poll(conn), limits::monitor_poll, "TIMEOUT");
    if (!polled || !*polled) co_return;
    publish(document, polled->value());

    const Sample now{output_bytes(polled->value().stream), std::chrono::steady_clock::now()};
    if (previous)
      document.set("rate", kilobits_per_second(previous->bytes, now.bytes, now.at - previous->at));
    previous = now;
    co_await pause(limits::monitor_period);
  }
}

// `obsProblem` after one attempt. One that reached OBS has written it itself;
// the monitor writes what it alone knows: the attempt was cut short, or no
// password could be read. The latter says nothing about OBS, so a reason
// another attempt (a command's) wrote since the monitor's last word stands
// one round longer: that command's answer and the status read right after it
// tell the same story. `said` is the value the monitor left last time.
void note_problem(core::StatusDocument& document,
                  const core::Result<core::Result<Connection>>& opened, Json& said) {
  document.edit([&](Json& doc) {
    Json& now = doc["obsProblem"];
    if (!opened) {
      now = opened.error();
    } else if (!*opened && (opened->error() == "EMPTY" || opened->error() == "VAULT")) {
      if (now == said) now = opened->error();
    }
    said = now;
  });
}

}  // namespace

core::Task<void> monitor(core::StatusDocument& document) {
  Json said;  // what `obsProblem` held after the monitor's last attempt
  for (;;) {
    // The vault is read here only, once per attempt to open a connection.
    {
      auto opened = co_await core::within(connect(document), limits::monitor_connect, "TIMEOUT");
      note_problem(document, opened, said);
      if (opened && *opened) co_await poll_until_failure(document, std::move(opened->value()));
    }
    document.set("obs", false);
    co_await pause(limits::monitor_retry);
  }
}

}  // namespace obs_client
