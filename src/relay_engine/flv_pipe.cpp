#include "relay_engine/flv_pipe.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "relay_engine/rtmp/flv.hpp"

namespace relay_engine {

namespace asio = boost::asio;
namespace flv = rtmp::flv;

core::Task<core::Status> write_flv_header(Pipe& pipe, std::uint8_t flags) {
  const auto header = flv::file_header(flags);
  auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return core::fail("WRITE");
  co_return core::Status{};
}

core::Task<core::Status> write_flv_tag(Pipe& pipe, const Frame& frame, std::uint32_t timestamp) {
  const auto payload = frame.payload();
  if (payload.size() > 0xFFFFFF) co_return core::fail("WRITE");
  const auto size = static_cast<std::uint32_t>(payload.size());
  const auto head = flv::tag_header(frame.kind, timestamp, size);
  const auto tail = flv::previous_tag_size(size);
  const std::array<asio::const_buffer, 3> parts = {asio::buffer(head), asio::buffer(payload.data(), payload.size()),
                                                   asio::buffer(tail)};
  auto [ec, n] = co_await asio::async_write(pipe, parts, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return core::fail("WRITE");
  co_return core::Status{};
}

namespace {

core::Error read_error(const boost::system::error_code& ec) {
  return core::fail(ec == asio::error::eof ? "EOF" : "READ");
}

}  // namespace

core::Task<core::Result<Frame>> FlvReader::next() {
  if (ended_) co_return core::fail("EOF");
  if (!started_) {
    // File header (13 bytes, unchecked) and the first tag header in one read.
    std::array<std::uint8_t, flv::file_header_size + flv::tag_header_size> first{};
    auto [ec, n] = co_await asio::async_read(pipe_, asio::buffer(first), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return read_error(ec);
    std::copy(first.begin() + flv::file_header_size, first.end(), head_.begin());
    started_ = true;
  }
  const std::uint8_t type = head_[0];
  const std::uint32_t size = (std::uint32_t{head_[1]} << 16) | (std::uint32_t{head_[2]} << 8) | head_[3];
  const std::uint32_t timestamp = (std::uint32_t{head_[4]} << 16) | (std::uint32_t{head_[5]} << 8) | head_[6] |
                                  (std::uint32_t{head_[7]} << 24);
  // The payload goes straight into its final buffer; the previous tag size
  // and the next tag's header follow in the same read.
  std::vector<std::uint8_t> payload(size);
  std::array<std::uint8_t, 4 + flv::tag_header_size> between{};
  const std::array<asio::mutable_buffer, 2> parts = {asio::buffer(payload), asio::buffer(between)};
  auto [ec, n] = co_await asio::async_read(pipe_, parts, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    if (n < size + 4u) co_return read_error(ec);
    ended_ = true;  // complete tag, then the end of the stream
  } else {
    std::copy(between.begin() + 4, between.end(), head_.begin());
  }
  co_return Frame{rtmp::make_bytes(std::move(payload)), timestamp, type};
}

}  // namespace relay_engine
