// A scripted RTMP peer for ingest tests, over plain TCP: the library's client
// session for the ordinary flow, plus raw command messages for requests a
// well-behaved client would never send (publish before connect succeeded, a
// second publish).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "relay_engine/rtmp/amf0.hpp"
#include "relay_engine/rtmp/chunk.hpp"
#include "relay_engine/rtmp/client_session.hpp"

namespace test_support {

class RtmpTestClient {
 public:
  enum class Outcome { event, closed, timeout };

  explicit RtmpTestClient(boost::asio::any_io_executor ex);

  // TCP connect and client handshake; the session's first packets are sent.
  core::Task<core::Status> open(unsigned short port, std::chrono::milliseconds limit = std::chrono::seconds(5));

  rtmp::ClientSession& session() { return created_.session; }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Queues the results of a session call (packets are written by the next wait).
  core::Status take(core::Result<std::vector<rtmp::ClientResult>> results);

  // Writes queued packets, then reads until an event of type E arrives, the
  // server closes the connection, or `limit` passes.
  template <class E>
  core::Task<Outcome> wait_for(std::chrono::milliseconds limit) {
    return wait_until([](const rtmp::ClientResult& r) { return std::holds_alternative<E>(r); }, limit);
  }
  core::Task<Outcome> wait_until(bool (*match)(const rtmp::ClientResult&), std::chrono::milliseconds limit);

  // Raw AMF0 command on its own chunk stream (message stream `stream_id`).
  core::Task<core::Status> send_command(std::uint32_t stream_id, std::vector<rtmp::amf0::Value> values);

  // Raw commands by name (built outside the coroutines).
  static std::vector<rtmp::amf0::Value> connect_command(const std::string& app);
  static std::vector<rtmp::amf0::Value> create_stream_command(double transaction);
  static std::vector<rtmp::amf0::Value> publish_command(double transaction, const std::string& key);
  static std::vector<rtmp::amf0::Value> fc_unpublish_command(double transaction, const std::string& key);
  static std::vector<rtmp::amf0::Value> delete_stream_command(double transaction, double stream);
  core::Task<core::Status> flush();

 private:
  boost::asio::ip::tcp::socket socket_;
  rtmp::ClientSession::Created created_;
  std::deque<rtmp::ClientResult> pending_;
  std::vector<std::uint8_t> leftover_;
  rtmp::ChunkEncoder raw_;
};

// What OBS 30+ sends with HEVC selected, for `milliseconds` in real time:
// enhanced RTMP video tags (ExHeader bit, packet type, FourCC "hvc1", a key
// frame every 2 s) beside ordinary AAC, published to the local ingest's "live"
// with `key`. Debian's FFmpeg 5.1 cannot write HEVC into FLV. Fails with
// "REFUSED" when the ingest does not take the publish.
core::Task<core::Status> publish_enhanced_hevc(unsigned short port, std::string key,
                                               std::uint32_t milliseconds);

}  // namespace test_support
