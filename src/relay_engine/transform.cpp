#include "relay_engine/transform.hpp"

#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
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

core::Task<core::Status> read_progress(Pipe& err, const OutputQueue::Sender& queue) {
  std::string buffer;
  for (;;) {
    // FFmpeg's lines are short; an endless line is treated as a broken pipe.
    auto [ec, n] = co_await asio::async_read_until(err, asio::dynamic_buffer(buffer, 64 * 1024), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    if (core::pipe_ended(ec)) co_return core::fail("EOF");
    if (ec) co_return core::fail("READ");
    const std::string_view line(buffer.data(), n - 1);
    if (auto count = parse_drop_frames(line)) {
      if (!co_await queue.send(drop_report(*count))) co_return core::fail("CLOSED");
    }
    buffer.erase(0, n);
  }
}

core::Task<core::Status> watch_exit(ChildProcess& child) {
  co_await child.wait_exit();
  co_return core::fail("EXIT");
}

}  // namespace

core::Task<core::Status> process(std::uint8_t mode, FrameBus::Receiver sub, HeaderSlots headers,
                                 OutputQueue::Sender out) {
  using namespace asio::experimental::awaitable_operators;
  if (mode < 1 || mode > 10) co_return core::fail("MODE");
  auto exe = ffmpeg_path();
  if (!exe) co_return exe.take_error();
  auto spawned = ChildProcess::spawn(co_await asio::this_coro::executor, *exe, transform_arguments(mode));
  if (!spawned) co_return core::fail("FFMPEG");
  // Declared before the race so it outlives every activity; leaving this
  // scope (normally or by cancellation) kills and reaps FFmpeg.
  auto child = std::move(*spawned);
  auto result = co_await (
      write_transform_input(child->in(), sub, headers, copies_video_with_audio(mode)) ||
      read_frames(child->out(), out) || read_progress(child->err(), out) || watch_exit(*child));
  co_return std::visit([](core::Status& s) { return std::move(s); }, result);
}

}  // namespace relay_engine
