#include "relay_engine/transform.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay_engine/child_process.hpp"
#include "relay_engine/ffmpeg_args.hpp"
#include "relay_engine/ffmpeg_path.hpp"
#include "relay_engine/flv_pipe.hpp"
#include "relay_engine/rtmp/flv.hpp"

namespace relay_engine {

namespace asio = boost::asio;

std::optional<std::uint32_t> KeyFrameGate::admit(const Frame& frame) {
  if (frame.kind == kind_video && !started_ && is_key_frame(frame)) {
    started_ = true;
    base_ = frame.timestamp;
    return 0;
  }
  if (started_) return frame.timestamp < base_ ? 0 : frame.timestamp - base_;
  if (is_sequence_header(frame)) return 0;
  return std::nullopt;
}

std::optional<std::uint32_t> parse_drop_frames(std::string_view line) {
  constexpr std::string_view key = "drop_frames=";
  if (line.size() < key.size() || line.substr(0, key.size()) != key) return std::nullopt;
  auto rest = line.substr(key.size());
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = rest.find_first_not_of(space);
  if (first == std::string_view::npos) return std::nullopt;
  rest = rest.substr(first, rest.find_last_not_of(space) - first + 1);
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool VideoHold::may_wait(std::uint8_t kind, std::uint32_t timestamp) {
  if (!enabled_) return false;
  if (kind == kind_audio) {
    audio_seen_ = true;
    last_audio_ = timestamp;
    return false;
  }
  return kind == kind_video && audio_seen_ && timestamp > last_audio_ &&
         timestamp - last_audio_ <= max_audio_gap;
}

core::Task<core::Status> write_transform_input(Pipe& in, FrameBus::Receiver& sub,
                                               const HeaderSlots& headers,
                                               bool video_waits_for_audio) {
  if (auto s = co_await write_flv_header(in, rtmp::flv::flags_audio_video); !s) co_return s;
  KeyFrameGate gate;
  VideoHold hold(video_waits_for_audio);
  TagBatch batch;
  std::size_t due = 0;  // the batch's first tags that go in the next write; the rest may wait
  auto admit = [&](const Frame& frame) {
    auto ts = gate.admit(frame);
    if (!ts) return true;
    if (!batch.add(frame, frame.kind, *ts)) return false;
    if (!hold.may_wait(frame.kind, *ts)) due = batch.size();
    return true;
  };
  for (const auto& slot : headers) {
    if (slot && !admit(*slot)) co_return core::fail("WRITE");
  }
  for (;;) {
    if (batch.full()) due = batch.size();
    if (due > 0) {
      if (auto s = co_await batch.write_first(in, due); !s) co_return s;
      due = 0;
    }
    // Frames that arrived together (one read from OBS often carries audio
    // and video) go to FFmpeg in one write.
    auto received = co_await sub.recv();
    while (received) {
      if (!admit(*received)) co_return core::fail("WRITE");
      if (batch.full()) break;
      auto more = sub.try_recv();
      if (!more) break;
      received = std::move(*more);
    }
    if (!received) {
      // What came before the error is still written, held frames too.
      if (!batch.empty()) {
        if (auto s = co_await batch.write(in); !s) co_return s;
      }
      co_return received.take_error();
    }
  }
}

namespace {

// FFmpeg's FLV output back into frames; its script data is not forwarded.
core::Task<core::Status> read_frames(Pipe& out, const OutputQueue::Sender& queue) {
  FlvReader reader(out);
  for (;;) {
    auto tag = co_await reader.next();
    if (!tag) co_return tag.take_error();
    if (tag->kind != kind_audio && tag->kind != kind_video) continue;
    if (queue.try_send(*tag)) continue;  // room at once: no waiting step
    if (!co_await queue.send(std::move(*tag))) co_return core::fail("CLOSED");
  }
}

// FFmpeg's standard error as read so far, and its first error lines: at most
// three of 200 bytes each, enough to say why FFmpeg stopped, never a growing log.
struct ErrorStream {
  std::string buffer;
  std::string kept;
  unsigned count = 0;

  void keep(std::string_view line) {
    if (count >= 3 || !is_log_line(line)) return;
    ++count;
    if (!kept.empty()) kept += " | ";
    kept += mask_secrets(line.substr(0, 200));
  }
};

// The lines FFmpeg wrote just before it exited, which the race may have left unread.
core::Task<void> drain_error_lines(Pipe& err, ErrorStream& stream) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
  auto read_rest = [&]() -> core::Task<void> {
    while (stream.count < 3) {
      auto [ec, n] =
          co_await asio::async_read_until(err, asio::dynamic_buffer(stream.buffer, 64 * 1024), '\n',
                                          asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      stream.keep(std::string_view(stream.buffer.data(), n - 1));
      stream.buffer.erase(0, n);
    }
  };
  (void)co_await (read_rest() || limit.async_wait(asio::use_awaitable));
}

core::Task<core::Status> read_progress(Pipe& err, const OutputQueue::Sender& queue,
                                       ErrorStream& stream) {
  std::string& buffer = stream.buffer;
  for (;;) {
    // FFmpeg's lines are short; an endless line is treated as a broken pipe.
    auto [ec, n] = co_await asio::async_read_until(err, asio::dynamic_buffer(buffer, 64 * 1024), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    if (core::pipe_ended(ec)) co_return core::fail("EOF");
    if (ec) co_return core::fail("READ");
    const std::string_view line(buffer.data(), n - 1);
    if (auto dropped = parse_drop_frames(line)) {
      if (!co_await queue.send(drop_report(*dropped))) co_return core::fail("CLOSED");
    } else {
      stream.keep(line);
    }
    buffer.erase(0, n);
  }
}

core::Task<core::Status> watch_exit(ChildProcess& child, int& status) {
  status = co_await child.wait_exit();
  co_return core::fail("EXIT");
}

// FFmpeg closes its pipes a moment before it is reaped: its exit status is
// worth a short wait, since it tells a crash from an error exit.
core::Task<int> exit_status_soon(ChildProcess& child) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(1));
  auto ended = co_await (child.wait_exit() || limit.async_wait(asio::use_awaitable));
  co_return ended.index() == 0 ? std::get<0>(ended) : -1;
}

void fill(const std::shared_ptr<TransformReport>& report, TransformEnd end) {
  if (!report) return;
  std::lock_guard lock(report->mutex);
  report->end = std::move(end);
}

}  // namespace

bool is_log_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (line.empty()) return false;
  // -progress lines are one lower-case key, "=", a value.
  std::size_t i = 0;
  while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') ||
                             (line[i] >= '0' && line[i] <= '9') || line[i] == '_'))
    ++i;
  return !(i > 0 && i < line.size() && line[i] == '=');
}

TransformEnd::How transform_end(const core::Status& result) {
  if (result.ok()) return TransformEnd::How::other;
  const auto e = result.error();
  if (e == "LAGGED") return TransformEnd::How::lagged;
  if (e == "EXIT" || e == "EOF" || e == "WRITE" || e == "READ" || e == "NETWORK" || e == "EPIPE")
    return TransformEnd::How::exited;
  return TransformEnd::How::other;
}

int exit_code(int wait_status) {
  if (wait_status < 0) return -1;
#if defined(_WIN32)
  return wait_status;
#else
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
#endif
}

core::Task<core::Status> process(std::uint8_t mode, FrameBus::Receiver sub, HeaderSlots headers,
                                 OutputQueue::Sender out, std::shared_ptr<TransformReport> report) {
  using namespace asio::experimental::awaitable_operators;
  if (mode < 1 || mode > 10) co_return core::fail("MODE");
  auto exe = ffmpeg_path();
  if (!exe) {
    fill(report, {TransformEnd::How::missing, -1, {}, {}});
    co_return exe.take_error();
  }
  auto spawned = ChildProcess::spawn(co_await asio::this_coro::executor, *exe, transform_arguments(mode));
  if (!spawned) {
    std::error_code ec;
    const bool there = std::filesystem::exists(*exe, ec);
    fill(report, {there ? TransformEnd::How::not_started : TransformEnd::How::missing,
                  -1,
                  {},
                  exe->string()});
    co_return core::fail("FFMPEG");
  }
  // Declared before the race so it outlives every activity; leaving this
  // scope (normally or by cancellation) kills and reaps FFmpeg.
  auto child = std::move(*spawned);
  ErrorStream errors;
  int status = -1;
  auto result =
      co_await (write_transform_input(child->in(), sub, headers, copies_video_with_audio(mode)) ||
                read_frames(child->out(), out) || read_progress(child->err(), out, errors) ||
                watch_exit(*child, status));
  auto ended = std::visit([](core::Status& s) { return std::move(s); }, result);
  if (report) {
    // Only on the way out of a failed attempt: a few hundred ms at most.
    const auto how = transform_end(ended);
    if (how == TransformEnd::How::exited) {
      if (result.index() != 3) status = co_await exit_status_soon(*child);
      if (result.index() != 2) co_await drain_error_lines(child->err(), errors);
    }
    fill(report, {how,
                  how == TransformEnd::How::exited ? exit_code(status) : -1,
                  std::move(errors.kept),
                  {}});
  }
  co_return ended;
}

}  // namespace relay_engine
