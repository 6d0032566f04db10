/*
 * Plays an RTMP client over a loopback socket, one step at a time. What the session produces,
 * packets to write and events to look at, queues up in pending_ in its original order. take()
 * fills that queue, flush() writes the packets at its front, and wait_until() does both while it
 * reads the socket for a wanted event. send_command() bypasses the session and writes a hand-built
 * command, and publish_enhanced_hevc() chains the steps into a whole publisher.
 */
#include "rtmp_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "relay_engine/handshake_io.hpp"
#include "relay_engine/io_limits.hpp"

namespace test_support {

namespace asio = boost::asio;
using relay_engine::awaitable_tuple;

RtmpTestClient::RtmpTestClient(asio::any_io_executor ex)
    : socket_(ex), created_(rtmp::ClientSession::create(rtmp::ClientConfig{.tc_url = "rtmp://127.0.0.1/live"})) {
  // The session yields its first results on creation, before any connection exists; they wait here
  // until open() has finished the handshake.
  for (auto& r : created_.results) pending_.push_back(std::move(r));
  raw_.set_chunk_size(4096);  // open() has sent Set Chunk Size 4096 already
}

// On an error the queue stays as it was and the error is handed to the caller.
core::Status RtmpTestClient::take(core::Result<std::vector<rtmp::ClientResult>> results) {
  if (!results) return results.take_error();
  for (auto& r : *results) pending_.push_back(std::move(r));
  return {};
}

// The limit covers the handshake only, not the TCP connect or the final flush.
core::Task<core::Status> RtmpTestClient::open(unsigned short port, std::chrono::milliseconds limit) {
  asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  auto [ec] = co_await socket_.async_connect(at, awaitable_tuple);
  if (ec) co_return core::fail("TCP");
  auto shook = co_await relay_engine::handshake(socket_, rtmp::Role::client, limit);
  if (!shook) co_return core::fail(shook.error() == "HANDSHAKE" ? "TIMEOUT" : shook.error());
  // Bytes the server sent right behind its handshake; the next wait_until() hands them to the
  // session.
  leftover_ = std::move(*shook);
  co_return co_await flush();
}

core::Task<core::Status> RtmpTestClient::flush() {
  // Stops at the first event instead of skipping it, so packets queued behind an event stay unsent
  // until wait_until() has consumed that event.
  while (!pending_.empty() && std::holds_alternative<rtmp::Packet>(pending_.front())) {
    // Moved into a local so the bytes stay alive while the write is suspended.
    auto packet = std::get<rtmp::Packet>(std::move(pending_.front()));
    pending_.pop_front();
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(packet.bytes), awaitable_tuple);
    if (ec) co_return core::fail("WRITE");
  }
  co_return core::Status{};
}

// Events that do not match are dropped, so wait for them in the order they arrive. Outcome::closed
// also stands for a failed write and for input the session rejects.
core::Task<RtmpTestClient::Outcome> RtmpTestClient::wait_until(bool (*match)(const rtmp::ClientResult&),
                                                               std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // These bytes came before anything still in the socket, so the session must get them first.
  if (!leftover_.empty()) {
    (void)take(session().handle_input(leftover_));
    leftover_.clear();
  }
  std::vector<std::uint8_t> buffer(8192);
  for (;;) {
    // The queue is drained before the deadline is checked, so an event already waiting is found
    // even with a limit of 0.
    while (!pending_.empty()) {
      if (std::holds_alternative<rtmp::Packet>(pending_.front())) {
        if (!co_await flush()) co_return Outcome::closed;
        continue;
      }
      auto result = std::move(pending_.front());
      pending_.pop_front();
      if (match(result)) co_return Outcome::event;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return Outcome::timeout;
    // Each read gets only the time that is left: after 1200 ms of a 3000 ms limit, 1800 ms.
    auto read = co_await relay_engine::read_within(socket_, asio::buffer(buffer), until - now);
    if (!read) co_return Outcome::timeout;
    if (read->first || read->second == 0) co_return Outcome::closed;
    if (!take(session().handle_input({buffer.data(), read->second}))) co_return Outcome::closed;
  }
}

// Written straight to the socket: packets still in pending_ are not sent first, and the session is
// not told of the command.
core::Task<core::Status> RtmpTestClient::send_command(std::uint32_t stream_id,
                                                      std::vector<rtmp::amf0::Value> values) {
  rtmp::Message m;
  m.type_id = rtmp::message_type::command_amf0;
  m.stream_id = stream_id;
  m.payload = rtmp::make_bytes(rtmp::amf0::encode_all(values));
  auto packet = raw_.packet(m, 8);
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(packet.bytes), awaitable_tuple);
  if (ec) co_return core::fail("WRITE");
  co_return core::Status{};
}

using rtmp::amf0::Null;
using rtmp::amf0::Value;

std::vector<Value> RtmpTestClient::connect_command(const std::string& app) {
  rtmp::amf0::Object info;
  info.properties.emplace_back("app", Value(app));
  return {Value("connect"), Value(1.0), Value(std::move(info))};
}

// The caller picks the transaction number; connect_command() already uses 1.
std::vector<Value> RtmpTestClient::create_stream_command(double transaction) {
  return {Value("createStream"), Value(transaction), Value(Null{})};
}

std::vector<Value> RtmpTestClient::publish_command(double transaction, const std::string& key) {
  return {Value("publish"), Value(transaction), Value(Null{}), Value(key), Value("live")};
}

std::vector<Value> RtmpTestClient::fc_unpublish_command(double transaction, const std::string& key) {
  return {Value("FCUnpublish"), Value(transaction), Value(Null{}), Value(key)};
}

// `stream` is the stream to delete, carried in the command's arguments and separate from the
// message stream id given to send_command().
std::vector<Value> RtmpTestClient::delete_stream_command(double transaction, double stream) {
  return {Value("deleteStream"), Value(transaction), Value(Null{}), Value(stream)};
}

// The key is taken by value because the coroutine suspends before using it, and a reference could
// outlive the caller's string.
core::Task<core::Status> publish_enhanced_hevc(unsigned short port, std::string key,
                                               std::uint32_t milliseconds) {
  using namespace std::chrono_literals;
  RtmpTestClient client(co_await boost::asio::this_coro::executor);
  auto bytes = [](std::vector<std::uint8_t> v) { return rtmp::make_bytes(std::move(v)); };
  if (auto s = co_await client.open(port); !s) co_return s;
  if (auto s = client.take(client.session().request_connection("live")); !s) co_return s;
  if (co_await client.wait_for<rtmp::ConnectionAccepted>(3000ms) != RtmpTestClient::Outcome::event)
    co_return core::fail("REFUSED");
  // Asked for only after the connection is accepted, and media follows only after publishing is
  // accepted.
  if (auto s = client.take(client.session().request_publishing(key)); !s) co_return s;
  if (co_await client.wait_for<rtmp::PublishAccepted>(3000ms) != RtmpTestClient::Outcome::event)
    co_return core::fail("REFUSED");
  // SequenceStart with an hvcC record's first bytes, then coded frames.
  if (auto s = client.take(
          client.session().publish_video(0, bytes({0x90, 'h', 'v', 'c', '1', 0x01, 0x01, 0x60})));
      !s)
    co_return s;
  if (auto s = client.take(client.session().publish_audio(0, bytes({0xAF, 0x00, 0x11, 0x90}))); !s)
    co_return s;
  boost::asio::steady_timer pace(co_await boost::asio::this_coro::executor);
  // The timestamp advances by 33 ms per frame, about 30 frames a second; 100 ms gives frames at 0,
  // 33, 66 and 99.
  for (std::uint32_t t = 0; t < milliseconds; t += 33) {
    // The window is as wide as the step, so one frame falls into it per 2 seconds: 0, then 2013
    // (remainder 13), then 4026 (remainder 26).
    const std::uint8_t head = t % 2000 < 33 ? 0x91 : 0xA1;  // key frame every 2 s
    if (auto s = client.take(
            client.session().publish_video(t, bytes({head, 'h', 'v', 'c', '1', 0, 0, 0, 4, 0x26})));
        !s)
      co_return s;
    if (auto s = client.take(client.session().publish_audio(t, bytes({0xAF, 0x01, 0x21, 0x10})));
        !s)
      co_return s;
    // Flushed on every pass so frames leave at their own pace. Nothing reads the socket in this
    // loop, so a server that hangs up shows only as a failed write.
    if (auto s = co_await client.flush(); !s) co_return s;
    pace.expires_after(33ms);
    co_await pace.async_wait(boost::asio::use_awaitable);
  }
  // The client is destroyed on return, which closes the socket without FCUnpublish or
  // deleteStream.
  co_return core::Status{};
}

}  // namespace test_support
