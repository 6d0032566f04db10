#include "relay_engine/publisher.hpp"

#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/clock.hpp"
#include "core/signal.hpp"
#include "core/status.hpp"
#include "core/task_set.hpp"
#include "relay_engine/executors.hpp"
#include "relay_engine/handshake_io.hpp"
#include "relay_engine/io_limits.hpp"
#include "relay_engine/level_cell.hpp"
#include "relay_engine/level_meter.hpp"
#include "relay_engine/queues.hpp"
#include "relay_engine/report.hpp"
#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/transform.hpp"

namespace relay_engine {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto handshake_limit = 8s;
constexpr auto write_limit = 8s;
constexpr auto video_limit = 17s;
constexpr auto tick_period = 100ms;
constexpr std::size_t tls_read_size = 8192;

// What the attempt's one waiting step can be woken by. Each source is a small
// task that hands its events over a channel with waiting sends; the channel
// serves waiting senders in arrival order, so no source can starve another.
struct Tick {};
struct Received {
  boost::system::error_code ec;
  std::vector<std::uint8_t> bytes;
};
struct Output {
  Frame frame;
};
struct TransformEnded {};
using Event = std::variant<Tick, Received, Output, TransformEnded>;
using Events = asio::experimental::channel<void(boost::system::error_code, Event)>;

// Waits until cancelled: a source that has nothing more to say must not end
// the race it takes part in.
core::Task<void> idle() {
  asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

core::Task<void> run_transform(std::uint8_t mode, FrameBus::Receiver sub, HeaderSlots headers,
                               OutputQueue::Sender out) {
  (void)co_await process(mode, std::move(sub), std::move(headers), std::move(out));
}

core::Task<void> run_meter(MeterQueue::Receiver in, std::shared_ptr<LevelCell> cell) {
  (void)co_await decode_audio(std::move(in), std::move(cell));
}

class Attempt {
 public:
  Attempt(asio::any_io_executor ex, platforms::TlsStream& stream, unsigned index, std::uint8_t mode,
          const std::string& key, const FrameBus::Sender& bus, std::shared_ptr<HeaderCache> cache,
          rtmp::ClientSession::Created created)
      : stream_(stream),
        index_(index),
        mode_(mode),
        key_(key),
        bus_(bus),
        cache_(std::move(cache)),
        session_(std::move(created.session)),
        transforms_(pool_executor(ex)),
        meters_(pool_executor(ex)),
        events_(ex, 1) {
    append(created.results);
    auto [out_tx, out_rx] = OutputQueue::create();
    out_tx_.emplace(std::move(out_tx));
    out_rx_.emplace(std::move(out_rx));
    auto [meter_tx, meter_rx] = MeterQueue::create();
    meter_tx_.emplace(std::move(meter_tx));
    meter_rx_.emplace(std::move(meter_rx));
  }

  core::TaskSet& transforms() { return transforms_; }
  core::TaskSet& meters() { return meters_; }

  core::Status take(core::Result<std::vector<rtmp::ClientResult>> results) {
    if (!results) return results.take_error();
    append(*results);
    return {};
  }

  // Set-up after the handshake: connect with the application name, then the
  // bytes that followed the handshake.
  core::Status connect(const std::string& app, const std::vector<std::uint8_t>& leftover) {
    if (auto s = take(session_.request_connection(app)); !s) return s;
    if (!leftover.empty()) return take(session_.handle_input(leftover));
    return {};
  }

  core::Task<core::Status> run() {
    using namespace asio::experimental::awaitable_operators;
    const auto now = Clock::now();
    last_video_ = now;
    window_start_ = now;
    auto ended = co_await (loop() || read_tls() || pump_output() || tick() || watch_transform());
    if (ended.index() != 0) co_return core::fail("NETWORK");  // the sources never finish
    co_return std::move(std::get<0>(ended));
  }

 private:
  void append(std::vector<rtmp::ClientResult>& results) {
    for (auto& r : results) pending_.push_back(std::move(r));
  }

  core::Task<core::Status> loop() {
    for (;;) {
      while (!pending_.empty()) {
        auto result = std::move(pending_.front());
        pending_.pop_front();
        if (auto* packet = std::get_if<rtmp::Packet>(&result)) {
          sent_ += packet->bytes.size();
          auto wrote = co_await write_within(stream_, asio::buffer(packet->bytes), write_limit);
          if (!wrote) co_return core::fail("WRITE");  // not "TIMEOUT": that means no video
          if (wrote->first) co_return core::fail(io_error(wrote->first));
        } else if (std::holds_alternative<rtmp::ConnectionAccepted>(result)) {
          if (auto s = take(session_.request_publishing(key_)); !s) co_return s;
        } else if (std::holds_alternative<rtmp::ConnectionRejected>(result)) {
          co_return core::fail("REJECT");
        } else if (std::holds_alternative<rtmp::PublishRejected>(result)) {
          // A refused publish is almost always a wrong stream key: show that
          // at once instead of waiting 17 s and blaming the missing video.
          co_return core::fail("PUBLISH");
        } else if (std::holds_alternative<rtmp::PublishAccepted>(result) && !published_) {
          if (auto s = start_publishing(); !s) co_return s;
        }
      }

      if (pending_audio_) hand_to_meter();
      if (Clock::now() - last_video_ >= video_limit) co_return core::fail("TIMEOUT");

      auto [ec, event] = co_await events_.async_receive(awaitable_tuple);
      if (ec) co_return core::fail(io_error(ec));
      if (std::holds_alternative<Tick>(event)) {
        write_level();
      } else if (std::holds_alternative<TransformEnded>(event)) {
        co_return core::fail("PIPE");
      } else if (auto* received = std::get_if<Received>(&event)) {
        if (received->ec == asio::error::eof || received->ec == asio::ssl::error::stream_truncated) {
          co_return core::Status{};  // the server closed the connection
        }
        if (received->ec) co_return core::fail(io_error(received->ec));
        if (received->bytes.empty()) co_return core::Status{};
        if (auto s = take(session_.handle_input(received->bytes)); !s) co_return s;
      } else if (auto* output = std::get_if<Output>(&event)) {
        if (auto s = send(output->frame); !s) co_return s;
      }
    }
  }

  core::Status start_publishing() {
    core::set("issue" + std::to_string(index_), nullptr);
    published_ = true;
    rtmp::amf0::Properties metadata;
    metadata.emplace_back("videocodecid", rtmp::amf0::Value(7));
    if ((mode_ - 1) / 2 != 4) metadata.emplace_back("audiocodecid", rtmp::amf0::Value(10));
    metadata.emplace_back("encoder", rtmp::amf0::Value("Varnek Relaydeck"));
    if (auto s = take(session_.publish_metadata(metadata)); !s) return s;
    auto subscription = bus_.subscribe();
    auto headers = cache_->copy();
    transform_done_ = transforms_.spawn(
        run_transform(mode_, std::move(subscription), std::move(headers), std::move(*out_tx_)));
    out_tx_.reset();
    transform_started_.fire();
    return {};
  }

  core::Status send(const Frame& frame) {
    if (frame.kind == kind_drop) {
      lost_ = frame.timestamp;
    } else if (frame.kind == kind_video) {
      if (is_coded_video(frame)) {
        last_video_ = Clock::now();
        video_seen_ = true;
      }
      if (auto s = take(session_.publish_video(frame.timestamp, frame.data)); !s) return s;
    } else {
      if (frame.kind == kind_audio) pending_audio_ = frame;
      if (auto s = take(session_.publish_audio(frame.timestamp, frame.data)); !s) return s;
    }
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    if (video_seen_ && now - window_start_ >= 1s) {
      report(index_, "En directo", kilobits_per_second(sent_, seconds), lost_);
      sent_ = 0;
      window_start_ = now;
    }
    return {};
  }

  void hand_to_meter() {
    Frame frame = std::move(*pending_audio_);
    pending_audio_.reset();
    audio_at_ = core::clock_ms();
    if (meter_rx_) {
      meters_.spawn(run_meter(std::move(*meter_rx_), level_));
      meter_rx_.reset();
    }
    (void)meter_tx_->try_send(std::move(frame));  // a full or finished meter costs only accuracy
  }

  void write_level() {
    const Level level = level_->load();
    const auto key = std::to_string(index_);
    const auto audio_at = audio_at_;
    STATE.edit([&](core::Json& doc) {
      auto ports = doc.find("ports");
      if (ports == doc.end() || !ports->is_object()) return;
      auto entry = ports->find(key);
      if (entry == ports->end() || !entry->is_object()) return;
      auto state = entry->find("state");
      if (state == entry->end() || !state->is_string() || state->get<std::string>() != "En directo") return;
      (*entry)["db"] = level.db;
      (*entry)["levelAt"] = level.levelAt;
      (*entry)["audioAt"] = audio_at;
    });
  }

  // ---- event sources ----

  core::Task<void> read_tls() {
    std::vector<std::uint8_t> buffer(tls_read_size, 0);
    for (;;) {
      auto [ec, got] = co_await stream_.async_read_some(asio::buffer(buffer), awaitable_tuple);
      // Named, not a temporary inside the co_await: GCC 12 destroys such
      // temporaries twice.
      Event event{Received{ec, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got))}};
      const bool last = ec || got == 0;
      co_await events_.async_send(boost::system::error_code{}, std::move(event), asio::use_awaitable);
      if (last) co_await idle();
    }
  }

  core::Task<void> pump_output() {
    for (;;) {
      auto frame = co_await out_rx_->recv();
      if (!frame) co_await idle();  // closed and empty: nothing more from here
      Event event{Output{std::move(*frame)}};
      co_await events_.async_send(boost::system::error_code{}, std::move(event), asio::use_awaitable);
    }
  }

  core::Task<void> tick() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      timer.expires_after(tick_period);
      co_await timer.async_wait(asio::use_awaitable);
      Event event{Tick{}};
      co_await events_.async_send(boost::system::error_code{}, std::move(event), asio::use_awaitable);
    }
  }

  core::Task<void> watch_transform() {
    co_await transform_started_.wait();
    co_await transform_done_->wait();
    Event event{TransformEnded{}};
    co_await events_.async_send(boost::system::error_code{}, std::move(event), asio::use_awaitable);
    co_await idle();
  }

  platforms::TlsStream& stream_;
  unsigned index_;
  std::uint8_t mode_;
  const std::string& key_;
  const FrameBus::Sender& bus_;
  std::shared_ptr<HeaderCache> cache_;
  rtmp::ClientSession session_;
  std::deque<rtmp::ClientResult> pending_;
  core::TaskSet transforms_;
  core::TaskSet meters_;
  Events events_;

  std::optional<OutputQueue::Sender> out_tx_;
  std::optional<OutputQueue::Receiver> out_rx_;
  std::optional<MeterQueue::Sender> meter_tx_;
  std::optional<MeterQueue::Receiver> meter_rx_;
  std::shared_ptr<LevelCell> level_ = std::make_shared<LevelCell>();
  core::Signal transform_started_;
  std::shared_ptr<core::Signal> transform_done_;

  bool published_ = false;
  bool video_seen_ = false;
  Clock::time_point last_video_;
  Clock::time_point window_start_;
  std::uint64_t sent_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t audio_at_ = 0;
  std::optional<Frame> pending_audio_;
};

// The vault may block (credential store, its process-wide lock): never on the
// session's media thread.
core::Task<std::optional<core::Result<std::pair<std::string, std::string>>>> load_elsewhere(unsigned index) {
  co_return platforms::load(index);
}

}  // namespace

std::string application_name(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::uint64_t kilobits_per_second(std::uint64_t bytes, double seconds) {
  const double rate = static_cast<double>(bytes) * 0.008 / seconds;
  if (!(rate > 0)) return 0;
  if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

core::Task<core::Status> publish(unsigned index, std::uint8_t mode, FrameBus::Sender bus,
                                 std::shared_ptr<HeaderCache> cache, asio::any_io_executor blocking) {
  // Not a conditional expression around the co_await: GCC 12 mishandles
  // temporaries there.
  std::optional<core::Result<std::pair<std::string, std::string>>> loaded;
  if (blocking) {
    loaded = co_await asio::co_spawn(blocking, load_elsewhere(index), asio::use_awaitable);
  } else {
    loaded.emplace(platforms::load(index));
  }
  if (!*loaded) co_return loaded->take_error();
  auto [url, key] = std::move(**loaded);
  auto connected = co_await platforms::tls(url);
  if (!connected) co_return connected.take_error();
  co_return co_await forward(std::move(*connected), index, mode, std::move(url), std::move(key),
                             std::move(bus), std::move(cache));
}

core::Task<core::Status> forward(std::unique_ptr<platforms::TlsStream> stream, unsigned index,
                                 std::uint8_t mode, std::string url, std::string key,
                                 FrameBus::Sender bus, std::shared_ptr<HeaderCache> cache) {
  auto close = [&] {
    // No TLS close_notify exchange: a dead server must not hold the attempt.
    boost::system::error_code ignored;
    stream->lowest_layer().close(ignored);
  };
  auto created = rtmp::ClientSession::create(rtmp::ClientConfig{.tc_url = url});
  auto shook = co_await handshake(*stream, rtmp::Role::client, handshake_limit);
  if (!shook) {
    close();
    co_return shook.take_error();
  }
  auto parsed = platforms::parse(url);
  if (!parsed) {
    close();
    co_return parsed.take_error();
  }

  auto ex = co_await asio::this_coro::executor;
  Attempt attempt(ex, *stream, index, mode, key, bus, std::move(cache), std::move(created));
  core::Status result;
  std::exception_ptr failure;
  try {
    result = attempt.connect(application_name(parsed->path), *shook);
    if (result) result = co_await attempt.run();
  } catch (...) {
    failure = std::current_exception();
  }
  close();
  if (failure) {
    // Dropped (mode change, end of the ingest session): the task sets'
    // destructors cancel the transform and the meter, whose child-process
    // handles kill and reap both FFmpeg processes as their frames go.
    std::rethrow_exception(failure);
  }
  // Ended by itself: wait until both FFmpeg processes are gone, so the next
  // attempt never overlaps this one.
  co_await attempt.transforms().shutdown();
  co_await attempt.meters().shutdown();
  co_return result;
}

}  // namespace relay_engine
