#include "relay_engine/flv_pipe.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "relay_engine/rtmp/flv.hpp"
#include "relay_engine/would_block.hpp"

namespace relay_engine {

namespace asio = boost::asio;
namespace flv = rtmp::flv;

namespace {

constexpr std::size_t read_size = 64 * 1024;  // more than FFmpeg writes at once for most tags
// A destination's frames are let go within a write or two; while more are
// in flight (a slow platform, the meter), the extra ones are not recycled.
constexpr std::size_t max_payloads = 8;

#if !defined(_WIN32)
// Our own reads and writes are tried at once; only a full or empty pipe waits.
void try_at_once(Pipe& pipe) {
  if (!pipe.non_blocking()) {
    boost::system::error_code ignored;
    pipe.non_blocking(true, ignored);
  }
}
#endif

core::Error read_error(const boost::system::error_code& ec) {
  return core::fail(core::pipe_ended(ec) ? "EOF" : "READ");
}

}  // namespace

#if defined(_WIN32)
// Windows pipes have no readiness to wait for, and an overlapped write takes
// one buffer: the batch is joined and written in one operation.
core::Task<core::Status> write_all(Pipe& pipe, std::span<asio::const_buffer> buffers) {
  std::vector<std::uint8_t> joined(asio::buffer_size(buffers));
  asio::buffer_copy(asio::buffer(joined), buffers);
  auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(joined), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return core::fail("WRITE");
  co_return core::Status{};
}
#else
core::Task<core::Status> write_all(Pipe& pipe, std::span<asio::const_buffer> buffers) {
  try_at_once(pipe);
  std::size_t first = 0;
  while (first < buffers.size()) {
    boost::system::error_code ec;
    // The adapter takes at most 64 buffers per write; the rest follow.
    auto n = pipe.write_some(buffers.subspan(first), ec);
    if (ec && !would_block(ec)) co_return core::fail("WRITE");
    if (ec) {
      auto [waited] =
          co_await pipe.async_wait(Pipe::wait_write, asio::as_tuple(asio::use_awaitable));
      if (waited) co_return core::fail("WRITE");
      continue;
    }
    while (first < buffers.size() && n >= buffers[first].size()) n -= buffers[first++].size();
    if (first < buffers.size()) buffers[first] += n;
    while (first < buffers.size() && buffers[first].size() == 0) ++first;
  }
  co_return core::Status{};
}
#endif

core::Task<core::Status> write_flv_header(Pipe& pipe, std::uint8_t flags) {
  const auto header = flv::file_header(flags);
  std::array<asio::const_buffer, 1> parts = {asio::buffer(header)};
  co_return co_await write_all(pipe, parts);
}

bool TagBatch::add(const Frame& frame, std::uint8_t type, std::uint32_t timestamp) {
  const auto payload = frame.payload();
  if (payload.size() > 0xFFFFFF) return false;
  const auto size = static_cast<std::uint32_t>(payload.size());
  Tag& tag = tags_[count_++];
  tag.head = flv::tag_header(type, timestamp, size);
  tag.tail = flv::previous_tag_size(size);
  tag.frame = frame;
  return true;
}

core::Task<core::Status> TagBatch::write_first(Pipe& pipe, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto payload = tags_[i].frame.payload();
    parts_[n++] = asio::buffer(tags_[i].head);
    if (!payload.empty()) parts_[n++] = asio::buffer(payload.data(), payload.size());
    parts_[n++] = asio::buffer(tags_[i].tail);
  }
  auto written = co_await write_all(pipe, std::span(parts_.data(), n));
  // Written payload references go at once; the tags kept move to the front.
  std::move(tags_.begin() + static_cast<std::ptrdiff_t>(count),
            tags_.begin() + static_cast<std::ptrdiff_t>(count_), tags_.begin());
  for (std::size_t i = count_ - count; i < count_; ++i) tags_[i].frame = Frame{};
  count_ -= count;
  co_return written;
}

core::Task<core::Status> write_flv_tag(Pipe& pipe, const Frame& frame, std::uint32_t timestamp) {
  TagBatch batch;
  if (!batch.add(frame, frame.kind, timestamp)) co_return core::fail("WRITE");
  co_return co_await batch.write(pipe);
}

FlvReader::FlvReader(Pipe& pipe) : pipe_(pipe), payloads_(max_payloads), buffer_(read_size) {}

core::Task<core::Result<std::size_t>> FlvReader::read_some(asio::mutable_buffer into) {
  // asio's own read: tried at once, and an empty pipe waits on its standing
  // registration, without re-arming it for every wait as async_wait does.
  auto [ec, n] = co_await pipe_.async_read_some(into, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return read_error(ec);
  co_return n;
}

core::Task<core::Status> FlvReader::fill(std::size_t n) {
  if (end_ - begin_ >= n) co_return core::Status{};
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < n) {
    auto got = co_await read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_));
    if (!got) co_return got.take_error();
    end_ += *got;
  }
  co_return core::Status{};
}

core::Task<core::Result<Frame>> FlvReader::next() {
  if (!started_) {
    if (auto s = co_await fill(flv::file_header_size); !s) co_return s.take_error();  // unchecked
    begin_ += flv::file_header_size;
    started_ = true;
  }
  if (auto s = co_await fill(flv::tag_header_size); !s) co_return s.take_error();
  const std::uint8_t* head = buffer_.data() + begin_;
  const std::uint8_t type = head[0];
  const std::uint32_t size =
      (std::uint32_t{head[1]} << 16) | (std::uint32_t{head[2]} << 8) | head[3];
  const std::uint32_t timestamp = (std::uint32_t{head[4]} << 16) | (std::uint32_t{head[5]} << 8) |
                                  head[6] | (std::uint32_t{head[7]} << 24);
  begin_ += flv::tag_header_size;

  // What is buffered moves into the payload; the rest is read straight into it.
  auto payload = payloads_.take(size);
  const std::size_t buffered = std::min<std::size_t>(size, end_ - begin_);
  // An empty tag's payload may have no storage at all (data() is null).
  if (buffered > 0) std::memcpy(payload->data(), buffer_.data() + begin_, buffered);
  begin_ += buffered;
  for (std::size_t have = buffered; have < size;) {
    auto got = co_await read_some(asio::buffer(payload->data() + have, size - have));
    if (!got) co_return got.take_error();
    have += *got;
  }
  if (auto s = co_await fill(4); !s) co_return s.take_error();  // previous tag size, unchecked
  begin_ += 4;
  co_return Frame{rtmp::Bytes(std::move(payload)), timestamp, type};
}

}  // namespace relay_engine
