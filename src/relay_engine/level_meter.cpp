#include "relay_engine/level_meter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"
#include "core/signal.hpp"
#include "relay_engine/child_process.hpp"
#include "relay_engine/ffmpeg_args.hpp"
#include "relay_engine/ffmpeg_path.hpp"
#include "relay_engine/flv_pipe.hpp"
#include "relay_engine/rtmp/flv.hpp"

namespace relay_engine {

namespace asio = boost::asio;

std::uint32_t peak_of(std::span<const std::uint8_t> samples) {
  // Extremes per lane in fixed-size steps, which the compiler turns into
  // vector instructions (eight meters read 1.5 MB of samples a second); the
  // samples are copied as they lie, s16le being the machine's own order.
  static_assert(std::endian::native == std::endian::little);
  constexpr std::size_t lanes = 16;
  std::int16_t low[lanes] = {}, high[lanes] = {};
  const std::size_t count = samples.size() / 2;
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    std::int16_t v[lanes];
    std::memcpy(v, samples.data() + 2 * i, sizeof v);
    for (std::size_t k = 0; k < lanes; ++k) {
      low[k] = std::min(low[k], v[k]);
      high[k] = std::max(high[k], v[k]);
    }
  }
  std::int16_t lo = 0, hi = 0;
  for (std::size_t k = 0; k < lanes; ++k) {
    lo = std::min(lo, low[k]);
    hi = std::max(hi, high[k]);
  }
  for (; i < count; ++i) {
    const auto v = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(samples[2 * i] | (samples[2 * i + 1] << 8)));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // |-32768| counts as 32768.
  return std::max(static_cast<std::uint32_t>(-static_cast<std::int32_t>(lo)),
                  static_cast<std::uint32_t>(hi));
}

float level_db(std::uint32_t peak) {
  const float level = 20.0f * std::log10(static_cast<float>(peak) / 32768.0f);
  // A silent block gives minus infinity.
  return level > -96.0f ? level : -96.0f;
}

namespace {

// Meter queue frames into FFmpeg as FLV audio tags, timestamps unchanged.
// Closes FFmpeg's input once the attempt's queue has ended.
core::Task<core::Status> feed(ChildProcess& child, MeterQueue::Receiver& in) {
  if (auto s = co_await write_flv_header(child.in(), rtmp::flv::flags_audio); !s) co_return s;
  TagBatch batch;
  for (;;) {
    auto frame = co_await in.recv();
    if (!frame) break;
    // Whatever else is queued goes in the same write.
    for (; frame; frame = batch.full() ? std::nullopt : in.try_recv()) {
      if (!batch.add(*frame, kind_audio, frame->timestamp)) co_return core::fail("WRITE");
    }
    if (auto s = co_await batch.write(child.in()); !s) co_return s;
  }
  child.close_in();
  co_return core::Status{};
}

// Every complete 100 ms block of decoded samples becomes one measurement; the
// end of the output (a final partial block is discarded) or a read error ends
// the measuring quietly.
core::Task<void> measure(ChildProcess& child, LevelCell& cell) {
  std::vector<std::uint8_t> block(meter_block_bytes);
  for (;;) {
    auto [ec, n] = co_await asio::async_read(child.out(), asio::buffer(block),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // levelAt 0 means "nothing measured yet"; a measurement in the clock's
    // very first millisecond must not look like that.
    cell.store(Level{std::max<std::uint64_t>(core::clock_ms(), 1), level_db(peak_of(block))});
  }
}

}  // namespace

core::Task<core::Status> decode_audio(MeterQueue::Receiver in, std::shared_ptr<LevelCell> cell) {
  using namespace asio::experimental::awaitable_operators;
  auto exe = ffmpeg_path();
  if (!exe) co_return exe.take_error();
  auto spawned = ChildProcess::spawn(co_await asio::this_coro::executor, *exe, meter_arguments(),
                                     ChildProcess::Stderr::discarded);
  if (!spawned) co_return core::fail("FFMPEG");
  auto child = std::move(*spawned);
  // Both activities must finish, except that a failing writer ends the meter
  // at once: the writer's branch wins the race only by failing or after the
  // reader is done; the reader's branch only after the writer is done.
  core::Signal fed, measured;
  auto writer = [&]() -> core::Task<core::Status> {
    auto s = co_await feed(*child, in);
    if (!s) co_return s;
    fed.fire();
    co_await measured.wait();
    co_return core::Status{};
  };
  auto reader = [&]() -> core::Task<core::Status> {
    co_await measure(*child, *cell);
    measured.fire();
    co_await fed.wait();
    co_return core::Status{};
  };
  auto result = co_await (writer() || reader());
  co_return std::visit([](core::Status& s) { return std::move(s); }, result);
}

}  // namespace relay_engine
