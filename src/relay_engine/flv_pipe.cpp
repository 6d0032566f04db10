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
  if (!started_) {
    std::array<std::uint8_t, flv::file_header_size> file_header{};  // unchecked
    auto [ec, n] = co_await asio::async_read(pipe_, asio::buffer(file_header), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return read_error(ec);
    started_ = true;
  }
  // Never read ahead into the next tag: a complete tag goes out at once
  // instead of waiting until FFmpeg writes the one after it.
  std::array<std::uint8_t, flv::tag_header_size> head{};
  {
    auto [ec, n] = co_await asio::async_read(pipe_, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return read_error(ec);
  }
  const std::uint8_t type = head[0];
  const std::uint32_t size = (std::uint32_t{head[1]} << 16) | (std::uint32_t{head[2]} << 8) | head[3];
  const std::uint32_t timestamp = (std::uint32_t{head[4]} << 16) | (std::uint32_t{head[5]} << 8) | head[6] |
                                  (std::uint32_t{head[7]} << 24);
  // The payload goes straight into its final buffer; its previous tag size
  // follows in the same read.
  std::vector<std::uint8_t> payload(size);
  std::array<std::uint8_t, 4> previous_size{};
  const std::array<asio::mutable_buffer, 2> parts = {asio::buffer(payload), asio::buffer(previous_size)};
  auto [ec, n] = co_await asio::async_read(pipe_, parts, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return read_error(ec);
  co_return Frame{rtmp::make_bytes(std::move(payload)), timestamp, type};
}

}  // namespace relay_engine
