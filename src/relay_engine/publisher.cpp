#include "relay_engine/publisher.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "core/clock.hpp"
#include "core/signal.hpp"
#include "core/status.hpp"
#include "core/task_set.hpp"
#include "relay_engine/diagnosis.hpp"
#include "relay_engine/executors.hpp"
#include "relay_engine/handshake_io.hpp"
#include "relay_engine/io_limits.hpp"
#include "relay_engine/level_cell.hpp"
#include "relay_engine/level_meter.hpp"
#include "relay_engine/queues.hpp"
#include "relay_engine/relay_thread.hpp"
#include "relay_engine/report.hpp"
#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/tls_link.hpp"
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
// Output frames gathered into one TLS write while this much is not reached.
constexpr std::size_t gather_limit = 32 * 1024;

// Waits until cancelled: a source that has nothing more to say must not end
// the race it takes part in.
core::Task<void> idle() {
  asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

core::Task<void> run_transform(std::uint8_t mode, FrameBus::Receiver sub, HeaderSlots headers,
                               OutputQueue::Sender out, std::shared_ptr<TransformReport> report) {
  (void)co_await process(mode, std::move(sub), std::move(headers), std::move(out),
                         std::move(report));
}

// What a destination needs per second: the whole input for copied video,
// the vertical encode's own bitrate (4500 kbit/s and AAC at 128) otherwise.
std::uint64_t needed_kbps(std::uint8_t mode, double input_kbps) {
  if (mode % 2 == 0) return 4500 + ((mode - 1) / 2 == 4 ? 0 : 128);
  return input_kbps > 0 ? static_cast<std::uint64_t>(input_kbps) : 0;
}

double input_kbps(core::StatusDocument& document) {
  return document.edit([](core::Json& doc) {
    auto it = doc.find("inRate");
    return it != doc.end() && it->is_number() ? it->get<double>() : 0.0;
  });
}

core::Task<void> run_meter(MeterQueue::Receiver in, std::shared_ptr<LevelCell> cell) {
  (void)co_await decode_audio(std::move(in), std::move(cell));
}

// What the attempt's one waiting step chooses among. The output queue is
// where the step waits; the other sources (all on the attempt's strand) set
// their mark and wake that wait, so a frame reaches the TLS write without
// passing through another task.
enum Source : unsigned { tick_source, transform_source, tls_source, output_source, source_count };

class Attempt {
 public:
  Attempt(asio::any_io_executor ex, core::StatusDocument& document, platforms::TlsStream& stream,
          unsigned index, std::uint8_t mode, const std::string& key, const FrameBus::Sender& bus,
          std::shared_ptr<HeaderCache> cache, rtmp::ClientSession::Created created,
          AttemptEvidence& evidence)
      : evidence_(evidence),
        platform_(platform_name(index, evidence.host)),
        document_(document),
        stream_(stream),
        link_(stream),
        index_(index),
        mode_(mode),
        key_(key),
        bus_(bus),
        cache_(std::move(cache)),
        session_(std::move(created.session)),
        transforms_(pool_executor(ex), !RelayThread::current()),
        meters_(pool_executor(ex), !RelayThread::current()),
        read_done_(ex, 1),
        write_timer_(ex) {
    append(created.results);
    auto [out_tx, out_rx] = OutputQueue::create();
    out_tx_.emplace(std::move(out_tx));
    out_rx_.emplace(std::move(out_rx));
    wake_ = out_rx_->waker();
    auto [meter_tx, meter_rx] = MeterQueue::create();
    meter_tx_.emplace(std::move(meter_tx));
    meter_rx_.emplace(std::move(meter_rx));
    out_.reserve(64 * 1024);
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
    evidence_.stage = RtmpStage::connect_sent;
    if (!leftover.empty()) return take(session_.handle_input(leftover));
    return {};
  }

  core::Task<core::Status> run() {
    using namespace asio::experimental::awaitable_operators;
    const auto now = Clock::now();
    last_video_ = now;
    window_start_ = now;
    auto ended = co_await (loop() || read_tls() || tick() || watch_transform());
    gather_evidence();
    if (ended.index() != 0) co_return core::fail("NETWORK");  // the sources never finish
    co_return std::move(std::get<0>(ended));
  }

  // What the attempt saw, for the worker's diagnosis once it has ended.
  void gather_evidence() {
    const auto now = Clock::now();
    if (published_) evidence_.live_ms = elapsed_ms(published_at_, now);
    if (evidence_.stage == RtmpStage::publish_sent)
      evidence_.key_accepted_before = accepted_keys().seen(index_, key_);
    if (transform_report_) {
      evidence_.transform = transform_report_->get();
      evidence_.transform_ms = elapsed_ms(published_at_, now);
    }
    evidence_.video_delivered = video_seen_;
    evidence_.upload = upload_.figures();
    evidence_.upload_short = upload_.short_now() || upload_.slow();
  }

  static std::uint64_t elapsed_ms(Clock::time_point from, Clock::time_point to) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
  }

 private:
  void append(std::vector<rtmp::ClientResult>& results) {
    for (auto& r : results) pending_.push_back(std::move(r));
  }

  // Handles the pending results; their packets are gathered in `out_`.
  core::Status handle_pending() {
    while (!pending_.empty()) {
      auto result = std::move(pending_.front());
      pending_.pop_front();
      if (auto* packet = std::get_if<rtmp::Packet>(&result)) {
        out_.insert(out_.end(), packet->bytes.begin(), packet->bytes.end());
      } else if (std::holds_alternative<rtmp::ConnectionAccepted>(result)) {
        if (auto s = take(session_.request_publishing(key_)); !s) return s;
        evidence_.stage = RtmpStage::publish_sent;
      } else if (auto* rejected = std::get_if<rtmp::ConnectionRejected>(&result)) {
        evidence_.refusal = mask_secrets(rejected->description, key_);
        return core::fail("REJECT");
      } else if (auto* refused = std::get_if<rtmp::PublishRejected>(&result)) {
        // A refused publish is almost always a wrong stream key: show that
        // at once instead of waiting 17 s and blaming the missing video.
        // The platform's text may echo the key: masked before it is kept.
        std::string said = refused->code;
        if (!refused->description.empty())
          said += (said.empty() ? "" : ": ") + refused->description;
        evidence_.refusal = mask_secrets(said, key_);
        evidence_.key_accepted_before = accepted_keys().seen(index_, key_);
        return core::fail("PUBLISH");
      } else if (std::holds_alternative<rtmp::PublishAccepted>(result) && !published_) {
        if (auto s = start_publishing(); !s) return s;
      }
    }
    return {};
  }

  // Writes everything gathered, completely, within the write limit: one TLS
  // write for a media message with the packets queued before it.
  core::Task<core::Status> flush() {
    if (out_.empty()) co_return core::Status{};
    sent_ += out_.size();
    write_started_ = Clock::now();
    writing_ = true;
    if (!deadline_armed_) arm_deadline(write_started_ + write_limit);
    const auto ec = co_await link_.write(out_);
    writing_ = false;
    busy_ += Clock::now() - write_started_;
    out_.clear();
    if (write_expired_) co_return core::fail("WRITE");  // not "TIMEOUT": that means no video
    if (ec) co_return core::fail(io_error(ec));
    co_return core::Status{};
  }

  // The write limit without a timer per write: one timer, moved on only when
  // it fires. A write still running 8 s after it started is cancelled.
  void arm_deadline(Clock::time_point at) {
    deadline_armed_ = true;
    write_timer_.expires_at(at);
    write_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: the attempt may be gone, touch nothing
      deadline_armed_ = false;
      if (!writing_) return;  // the next write arms it again
      if (Clock::now() - write_started_ >= write_limit) {
        write_expired_ = true;
        boost::system::error_code ignored;
        stream_.lowest_layer().cancel(ignored);
      } else {
        arm_deadline(write_started_ + write_limit);
      }
    });
  }

  bool ready(unsigned source) {
    switch (source) {
      case tick_source:
        return tick_due_;
      case transform_source:
        return transform_ended_;
      case tls_source:
        return received_.has_value();
      default:
        return (next_output_ = out_rx_->try_recv()).has_value();
    }
  }

  core::Task<core::Status> loop() {
    for (;;) {
      if (auto s = handle_pending(); !s) co_return s;
      if (auto s = co_await flush(); !s) co_return s;

      if (pending_audio_) hand_to_meter();
      if (Clock::now() - last_video_ >= video_limit) co_return core::fail("TIMEOUT");

      // A random first source, then in turn: none starves.
      unsigned chosen = source_count;
      const unsigned first = next_first_++ % source_count;
      for (unsigned i = 0; i < source_count && chosen == source_count; ++i) {
        if (ready((first + i) % source_count)) chosen = (first + i) % source_count;
      }
      if (chosen == source_count) {
        if (!co_await out_rx_->wait()) co_return core::fail("CANCELLED");
        continue;
      }
      if (chosen == tick_source) {
        tick_due_ = false;
        // The meter measures 100 ms blocks: it gets the audio of the last
        // tick in one go.
        meter_tx_->notify();
        write_level();
      } else if (chosen == transform_source) {
        co_return core::fail("PIPE");
      } else if (chosen == tls_source) {
        const auto [ec, got] = *received_;
        received_.reset();
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
          co_return core::Status{};  // the server closed the connection
        }
        if (ec) co_return core::fail(io_error(ec));
        if (got == 0) co_return core::Status{};
        auto fed = take(session_.handle_input({read_buffer_.data(), got}));
        read_done_.try_send(boost::system::error_code{});  // the buffer is free again
        if (!fed) co_return fed;
      } else {
        Frame frame = std::move(*next_output_);
        next_output_.reset();
        if (auto s = send(frame); !s) co_return s;
        // Frames the transform already gave (audio beside video) leave in the
        // same TLS write.
        while (out_.size() < gather_limit) {
          auto more = out_rx_->try_recv();
          if (!more) break;
          if (pending_audio_) hand_to_meter();  // one meter slot per audio frame
          if (auto s = send(*more); !s) co_return s;
        }
      }
    }
  }

  core::Status start_publishing() {
    document_.set("issue" + std::to_string(index_), nullptr);
    clear_diagnosis(document_, index_);
    accepted_keys().remember(index_, key_);
    evidence_.stage = RtmpStage::live;
    published_at_ = Clock::now();
    published_ = true;
    rtmp::amf0::Properties metadata;
    metadata.emplace_back("videocodecid", rtmp::amf0::Value(7));
    if ((mode_ - 1) / 2 != 4) metadata.emplace_back("audiocodecid", rtmp::amf0::Value(10));
    metadata.emplace_back("encoder", rtmp::amf0::Value("Varnek Relaydeck"));
    if (auto s = take(session_.publish_metadata(metadata)); !s) return s;
    auto subscription = bus_.subscribe();
    auto headers = cache_->copy();
    transform_report_ = std::make_shared<TransformReport>();
    transform_done_ =
        transforms_.spawn(run_transform(mode_, std::move(subscription), std::move(headers),
                                        std::move(*out_tx_), transform_report_));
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
      if (auto s = session_.write_video(frame.timestamp, frame.data, out_); !s) return s;
    } else {
      if (frame.kind == kind_audio) pending_audio_ = frame;
      if (auto s = session_.write_audio(frame.timestamp, frame.data, out_); !s) return s;
    }
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    if (video_seen_ && now - window_start_ >= 1s) {
      // This frame's bytes, written next, count in the new window.
      const auto rate = kilobits_per_second(sent_, seconds);
      report(document_, index_, "En directo", rate, lost_);
      watch_upload(rate, seconds);
      sent_ = 0;
      window_start_ = now;
    }
    return {};
  }

  // Once per rate window: is the upload keeping up? The first window holds
  // the wait for the transform's first key frame, not the upload: not judged.
  void watch_upload(std::uint64_t rate, double seconds) {
    const double busy = std::chrono::duration<double>(busy_).count() / seconds;
    busy_ = Clock::duration::zero();
    if (std::exchange(first_window_, false)) return;
    const auto change =
        upload_.window(rate, needed_kbps(mode_, input_kbps(document_)), busy, seconds);
    if (change == UploadWatch::Change::appeared) {
      write_diagnosis(document_, index_, slow_upload(upload_.figures(), platform_), 0, 0);
    } else if (change == UploadWatch::Change::cleared) {
      clear_diagnosis(document_, index_);
    }
  }

  void hand_to_meter() {
    Frame frame = std::move(*pending_audio_);
    pending_audio_.reset();
    audio_at_ = core::clock_ms();
    if (meter_rx_) {
      meters_.spawn(run_meter(std::move(*meter_rx_), level_));
      meter_rx_.reset();
    }
    // A full or finished meter costs only accuracy.
    (void)meter_tx_->try_send_later(std::move(frame));
  }

  void write_level() {
    const Level level = level_->load();
    const auto audio_at = audio_at_;
    const char key[2] = {static_cast<char>('0' + index_), 0};
    document_.edit([&](core::Json& doc) {
      auto ports = doc.find("ports");
      if (ports == doc.end() || !ports->is_object()) return;
      auto entry = ports->find(key);
      if (entry == ports->end() || !entry->is_object()) return;
      auto state = entry->find("state");
      if (state == entry->end() || !state->is_string() ||
          *state->get_ptr<const std::string*>() != "En directo")
        return;
      (*entry)["db"] = level.db;
      (*entry)["levelAt"] = level.levelAt;
      (*entry)["audioAt"] = audio_at;
    });
  }

  // ---- the other sources ----

  // TLS input (acknowledgements, pings, status): read into the attempt's
  // buffer, handed over in place; the next read waits until it was handled.
  core::Task<void> read_tls() {
    for (;;) {
      auto [ec, got] = co_await link_.read_some(asio::buffer(read_buffer_));
      received_.emplace(ec, got);
      wake_.wake();
      if (ec || got == 0) co_await idle();
      auto [waited] = co_await read_done_.async_receive(awaitable_tuple);
      if (waited) co_await idle();
    }
  }

  core::Task<void> tick() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      timer.expires_after(tick_period);
      co_await timer.async_wait(asio::use_awaitable);
      tick_due_ = true;
      wake_.wake();
    }
  }

  core::Task<void> watch_transform() {
    co_await transform_started_.wait();
    co_await transform_done_->wait();
    transform_ended_ = true;
    wake_.wake();
    co_await idle();
  }

  using Signal = asio::experimental::channel<void(boost::system::error_code)>;

  AttemptEvidence& evidence_;
  std::string platform_;
  core::StatusDocument& document_;
  platforms::TlsStream& stream_;
  TlsLink link_;  // the stream's I/O from here on
  unsigned index_;
  std::uint8_t mode_;
  const std::string& key_;
  const FrameBus::Sender& bus_;
  std::shared_ptr<HeaderCache> cache_;
  rtmp::ClientSession session_;
  std::deque<rtmp::ClientResult> pending_;
  core::TaskSet transforms_;
  core::TaskSet meters_;

  std::optional<OutputQueue::Sender> out_tx_;
  std::optional<OutputQueue::Receiver> out_rx_;
  OutputQueue::Receiver::Waker wake_;
  std::optional<MeterQueue::Sender> meter_tx_;
  std::optional<MeterQueue::Receiver> meter_rx_;
  std::shared_ptr<LevelCell> level_ = std::make_shared<LevelCell>();
  core::Signal transform_started_;
  std::shared_ptr<core::Signal> transform_done_;
  std::shared_ptr<TransformReport> transform_report_;

  // The waiting step's sources.
  unsigned next_first_ = 0;
  bool tick_due_ = false;
  bool transform_ended_ = false;
  std::optional<std::pair<boost::system::error_code, std::size_t>> received_;
  std::array<std::uint8_t, tls_read_size> read_buffer_{};
  Signal read_done_;
  std::optional<Frame> next_output_;

  // Outgoing bytes and the write limit.
  std::vector<std::uint8_t> out_;
  asio::steady_timer write_timer_;
  bool deadline_armed_ = false;
  bool writing_ = false;
  bool write_expired_ = false;
  Clock::time_point write_started_;

  bool published_ = false;
  Clock::time_point published_at_;
  Clock::duration busy_{};  // time spent in TLS writes in the current rate window
  UploadWatch upload_;
  bool first_window_ = true;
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
core::Task<std::optional<core::Result<std::pair<std::string, std::string>>>> load_elsewhere(
    unsigned index) {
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

core::Task<core::Status> publish(core::StatusDocument& document, unsigned index, std::uint8_t mode,
                                 FrameBus::Sender bus, std::shared_ptr<HeaderCache> cache,
                                 asio::any_io_executor blocking, AttemptEvidence* evidence) {
  AttemptEvidence unused;
  AttemptEvidence& seen = evidence ? *evidence : unused;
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
  if (auto parsed = platforms::parse(url)) seen.host = parsed->host;
  auto connected = co_await platforms::tls(url, seen.connect);
  if (!connected) co_return connected.take_error();
  co_return co_await forward(document, std::move(*connected), index, mode, std::move(url),
                             std::move(key), std::move(bus), std::move(cache), &seen);
}

core::Task<core::Status> forward(core::StatusDocument& document,
                                 std::unique_ptr<platforms::TlsStream> stream, unsigned index,
                                 std::uint8_t mode, std::string url, std::string key,
                                 FrameBus::Sender bus, std::shared_ptr<HeaderCache> cache,
                                 AttemptEvidence* evidence) {
  AttemptEvidence unused;
  AttemptEvidence& seen = evidence ? *evidence : unused;
  seen.stage = RtmpStage::handshake;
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
  if (seen.host.empty()) seen.host = parsed->host;
  Attempt attempt(ex, document, *stream, index, mode, key, bus, std::move(cache),
                  std::move(created), seen);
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
