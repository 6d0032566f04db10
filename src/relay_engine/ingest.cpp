#include "relay_engine/ingest.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "core/clock.hpp"
#include "core/file_descriptor.hpp"
#include "core/hand_over.hpp"
#include "core/same_secret.hpp"
#include "core/status.hpp"
#include "core/task_set.hpp"
#include "relay_engine/executors.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/handshake_io.hpp"
#include "relay_engine/header_cache.hpp"
#include "relay_engine/input_watch.hpp"
#include "relay_engine/io_limits.hpp"
#include "relay_engine/relay_thread.hpp"
#include "relay_engine/rtmp/server_session.hpp"
#include "relay_engine/worker.hpp"

namespace relay_engine {

namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto handshake_limit = 6s;
// From accept to an accepted publish: OBS publishes within a second, and a
// client that never does must not hold the one ingest slot for long.
constexpr auto publish_limit = 10s;
constexpr auto read_limit = 12s;
constexpr auto write_limit = 12s;
constexpr std::size_t read_size = 32768;

// The session's measuring window (about one second of input).
struct Meter {
  Clock::time_point start = Clock::now();
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  InputWatch watch;  // OBS's stream itself, judged once per window

  void restart() {
    start = Clock::now();
    bytes = 0;
    frames = 0;
  }

  // Counts one frame and closes the window, writing its figures into
  // `document`, when it has lasted 1 s or more.
  void count(const Frame& frame, core::StatusDocument& document) {
    bytes += frame.payload().size();
    if (is_coded_video(frame)) ++frames;
    watch.frame(frame.kind, frame.payload(), frame.timestamp);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < 1.0) return;
    const auto figures = input_figures(bytes, frames, seconds);
    const bool video = frames > 0;
    std::optional<core::Json> warnings;
    if (watch.window(figures.rate)) warnings = watch.warnings();
    document.edit([&](core::Json& doc) {
      if (video) doc["videoAt"] = core::clock_ms();
      doc["inRate"] = figures.rate;
      doc["inFps"] = figures.fps;
      if (warnings) doc["obsWarnings"] = std::move(*warnings);
    });
    restart();
  }
};

// First in, first out over one reused vector: the results of a read are
// appended in place and taken from the front, without an allocation per
// message once the vector has grown to a read's worth.
class ResultFifo {
 public:
  bool empty() const { return head_ == items_.size(); }
  rtmp::ServerResult& front() { return items_[head_]; }
  void pop_front() {
    if (++head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
  }
  void push_back(rtmp::ServerResult r) { items_.push_back(std::move(r)); }
  std::vector<rtmp::ServerResult>& items() { return items_; }

 private:
  std::vector<rtmp::ServerResult> items_;
  std::size_t head_ = 0;
};

struct Ingest {
  core::Context& context;
  tcp::socket& socket;
  const std::string& key;
  rtmp::ServerSession session;
  ResultFifo pending;
  core::TaskSet& workers;
  asio::any_io_executor blocking;  // where workers read the vault
  FrameBus::Sender bus = FrameBus::create();
  std::shared_ptr<HeaderCache> cache = std::make_shared<HeaderCache>();
  Clock::time_point publish_deadline;
  bool publishing = false;
  bool ended = false;
  Meter meter;

  // The limit for the next read or write: before the publish is accepted,
  // never beyond its deadline.
  Limit limit(Limit usual) const {
    if (publishing) return usual;
    return std::clamp<Limit>(publish_deadline - Clock::now(), Limit::zero(), usual);
  }

  // The publish deadline has passed. Checked before every read and write: a
  // client that keeps the socket busy completes them at once, so a limit of
  // zero alone would not end it while the machine is busy.
  bool too_late() const { return !publishing && Clock::now() >= publish_deadline; }

  void append(std::vector<rtmp::ServerResult>& results) {
    for (auto& r : results) pending.push_back(std::move(r));
  }

  core::Status take(core::Result<std::vector<rtmp::ServerResult>> results) {
    if (!results) return results.take_error();
    append(*results);
    return {};
  }

  void start_publishing() {
    publishing = true;
    meter.restart();
    context.STATE.edit([](core::Json& doc) {
      const auto now = core::clock_ms();
      doc["signalLost"] = false;
      doc["since"] = now;
      doc["videoAt"] = now;
      doc["inRate"] = nullptr;
      doc["inFps"] = nullptr;
      doc["obsWarnings"] = core::Json::array();
      doc["diagnosis"] = core::Json::object();  // an earlier session's causes prove nothing now
      doc["input"] = true;
    });
    for (unsigned index = 0; index < 8; ++index)
      workers.spawn(worker(context, bus, cache, index, blocking));
  }

  void media(std::uint32_t timestamp, const rtmp::Bytes& data, std::uint8_t kind) {
    if (!publishing) return;
    Frame frame{data, timestamp, kind};
    meter.count(frame, context.STATE);
    if (is_sequence_header(frame)) cache->replace(frame);
    (void)bus.send(frame);  // nobody subscribed yet: the frame is not needed
  }

  // Handles one raised event; sets `ended` when the session must end normally.
  core::Status handle(rtmp::ServerResult& result) {
    if (auto* connect = std::get_if<rtmp::ConnectionRequested>(&result)) {
      // Any other application gets no answer at all.
      if (connect->app_name == "live") return take(session.accept(connect->request_id));
    } else if (auto* release = std::get_if<rtmp::ReleaseStreamRequested>(&result)) {
      return take(session.accept(release->request_id));
    } else if (auto* publish = std::get_if<rtmp::PublishRequested>(&result)) {
      if (publishing || publish->app_name != "live" || !same_key(publish->stream_key, key)) {
        // A publisher with another key is told apart for the panel (once:
        // the connection ends here); the key itself is never reported.
        if (!publishing && publish->app_name == "live") context.STATE.set("wrongKeyAt", core::clock_ms());
        ended = true;
        return {};
      }
      auto answer = take(session.accept(publish->request_id));
      if (!answer) return answer;
      start_publishing();
    } else if (std::holds_alternative<rtmp::PublishFinished>(result)) {
      ended = true;
    } else if (auto* audio = std::get_if<rtmp::AudioData>(&result)) {
      media(audio->timestamp, audio->data, kind_audio);
    } else if (auto* video = std::get_if<rtmp::VideoData>(&result)) {
      media(video->timestamp, video->data, kind_video);
    }
    return {};
  }

  core::Task<core::Status> run(std::vector<std::uint8_t> leftover) {
    if (!leftover.empty()) {
      if (auto fed = take(session.handle_input(leftover)); !fed) co_return fed;
    }
    std::vector<std::uint8_t> buffer(read_size, 0);
    for (;;) {
      while (!pending.empty()) {
        auto result = std::move(pending.front());
        pending.pop_front();
        if (auto* packet = std::get_if<rtmp::Packet>(&result)) {
          // A peer that makes the ingest answer and never reads must not stall it.
          if (too_late()) co_return core::fail("TIMEOUT");
          auto wrote =
              co_await write_within(socket, asio::buffer(packet->bytes), limit(write_limit));
          if (!wrote) co_return core::fail("TIMEOUT");
          if (wrote->first) co_return core::fail(io_error(wrote->first));
          continue;
        }
        if (auto handled = handle(result); !handled) co_return handled;
        if (ended) co_return core::Status{};
      }
      if (too_late()) co_return core::fail("TIMEOUT");
      auto read = co_await read_within(socket, asio::buffer(buffer), limit(read_limit));
      if (!read) co_return core::fail("TIMEOUT");
      auto [ec, got] = *read;
      if (ec == asio::error::eof) co_return core::Status{};
      if (ec) co_return core::fail(io_error(ec));
      if (got == 0) co_return core::Status{};
      if (auto fed = session.handle_input({buffer.data(), got}, pending.items()); !fed)
        co_return fed;
    }
  }
};

}  // namespace

InputFigures input_figures(std::uint64_t bytes, std::uint64_t frames, double seconds) {
  // std::round rounds halves away from zero.
  return {std::round(static_cast<double>(bytes) * 0.008 / seconds),
          std::round(static_cast<double>(frames) / seconds)};
}

bool same_key(std::string_view given, std::string_view expected) {
  return core::same_secret(given, expected);
}

namespace {

core::Task<core::Status> serve(core::Context& context, tcp::socket stream, std::string key,
                               asio::any_io_executor blocking) {
  const auto publish_deadline = Clock::now() + publish_limit;
  auto shook = co_await handshake(stream, rtmp::Role::server, handshake_limit);
  if (!shook) {
    boost::system::error_code ignored;
    stream.close(ignored);
    co_return shook.take_error();
  }

  core::TaskSet workers(pool_executor(co_await asio::this_coro::executor), !RelayThread::current());
  core::Status result;
  std::exception_ptr failure;
  try {
    Ingest ingest{context, stream, key, rtmp::ServerSession{}, {}, workers, blocking};
    ingest.publish_deadline = publish_deadline;
    result = co_await ingest.run(std::move(*shook));
  } catch (...) {
    failure = std::current_exception();
  }
  boost::system::error_code ignored;
  stream.close(ignored);
  if (failure) {
    workers.cancel();  // this task itself is being torn down
    std::rethrow_exception(failure);
  }
  // No worker may write its port entry after the caller has emptied `ports`.
  co_await workers.shutdown();
  co_return result;
}

// Runs the session on `relay` and waits until it has ended and the thread
// has nothing left on it: only then may the thread and its loop go.
core::Task<core::Status> run_on(core::Context& context, RelayThread& relay, tcp::socket moved,
                                std::string key, asio::any_io_executor caller) {
  // The session reports back over a channel of this side, so that this task,
  // not the relay thread, owns its own suspended frame.
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                           std::exception_ptr, core::Status)>;
  auto done = std::make_shared<Done>(caller, 1);
  auto session_ex = relay.executor();
  auto stop =
      std::make_shared<asio::cancellation_signal>();  // emitted on the session's thread only
  asio::co_spawn(
      session_ex, serve(context, std::move(moved), std::move(key), caller),
      asio::bind_cancellation_slot(stop->slot(), [done](std::exception_ptr e, core::Status result) {
        // Not try_send: the first receive below may have been cancelled, and
        // the result must still reach the second.
        core::hand_over(*done, std::move(e), std::move(result));
      }));
  auto [waited, failure, result] = co_await done->async_receive(awaitable_tuple);
  if (waited) {
    // Cancelled: pass it on to the session and wait until it has ended.
    // The caller's cancellation state stays as it is (its owner looks at it).
    asio::post(session_ex, [stop] { stop->emit(asio::cancellation_type::terminal); });
    std::tie(waited, failure, result) = co_await done->async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot(), awaitable_tuple));
  }
  // Tasks the session only cancelled (an exception ended it) finish on the
  // thread before it ends.
  co_await relay.finish();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// The same connection as a socket of `context`.
core::Result<tcp::socket> move_to(asio::io_context& context, tcp::socket& stream) {
  boost::system::error_code ec;
  const auto protocol = stream.local_endpoint(ec).protocol();
  if (ec) return core::fail(io_error(ec));
  // The native socket (a descriptor, or a SOCKET handle on Windows, whose
  // completion port association release() replaces).
  const auto native = stream.release(ec);
  if (ec) return core::fail(io_error(ec));
  tcp::socket moved(context);
  moved.assign(protocol, native, ec);
  if (ec) {
#if defined(_WIN32)
    ::closesocket(native);
#else
    ::close(native);
#endif
    return core::fail(io_error(ec));
  }
  return moved;
}

// Moves the connection onto a session thread of its own and runs the session
// there. One thread runs everything there, so no strands are needed.
core::Task<core::Status> receive_on_thread(core::Context& context, tcp::socket stream,
                                           std::string key) {
  auto caller = pool_executor(co_await asio::this_coro::executor);
  RelayThread relay(caller);
  auto moved = move_to(relay.context(), stream);
  if (!moved) {
    co_await relay.finish();
#if defined(_WIN32)
    // Windows moves a socket between completion ports only from 8.1 on, and
    // wine not at all: the session then runs where the connection was
    // accepted, its tasks on strands of the runtime.
    if (stream.is_open()) co_return co_await serve(context, std::move(stream), std::move(key), caller);
#endif
    co_return moved.take_error();
  }
  co_return co_await run_on(context, relay, std::move(*moved), std::move(key), caller);
}

}  // namespace

core::Task<core::Status> receive(core::Context& context, tcp::socket stream, std::string key) {
  // This task must outlive the session's thread and everything on it however
  // it is asked to end: a cancellation is passed on by hand and must not make
  // the waits for the session throw. The caller's own setting comes back after.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  core::Status result;
  std::exception_ptr failure;
  try {
    result = co_await receive_on_thread(context, std::move(stream), std::move(key));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace relay_engine
