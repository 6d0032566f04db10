// libFuzzer target: what OBS's WebSocket server sends, through the real client
// code. An in-process server on 127.0.0.1:4455 (run inside a private network
// namespace: tests/support/netns-run) completes the WebSocket upgrade and then
// sends the input: as raw bytes when selector bit 6 is set, else as one text
// frame per 0xFF-separated part, so most inputs are messages rather than
// frame headers. The client opens and identifies, then makes requests, reads
// a profile parameter and checks the stream target, until the server's bytes
// run out and it closes.
#include <cstring>
#include <string>
#include <vector>

#include <openssl/sha.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>

#include "fuzz/split_reads.hpp"
#include "obs_client/obs_client.hpp"
#include "obs_client/rate.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string accept_key(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out(boost::beast::detail::base64::encoded_size(sizeof digest), '\0');
  out.resize(boost::beast::detail::base64::encode(out.data(), digest, sizeof digest));
  return out;
}

std::vector<std::uint8_t> framed(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i < data.size() && data[i] != 0xFF) continue;
    const std::size_t n = i - start;
    out.push_back(0x81);  // FIN, text
    if (n < 126) {
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      out.push_back(126);
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
               data.begin() + static_cast<std::ptrdiff_t>(i));
    start = i + 1;
  }
  return out;
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, std::vector<std::uint8_t> bytes,
                            std::size_t step) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  socket.set_option(tcp::no_delay(true));  // small writes, no waiting for delayed ACKs
  asio::streambuf request;
  co_await asio::async_read_until(socket, request, "\r\n\r\n", asio::use_awaitable);
  std::string head(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
  std::string key;
  if (auto at = head.find("Sec-WebSocket-Key: "); at != std::string::npos)
    key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept_key(key) + "\r\n\r\n";
  co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
  for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
    const std::size_t n = std::min(step, bytes.size() - pos);
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(bytes.data() + pos, n),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  // Closing drains nothing the client sends; it only ends the client's reads.
  socket.shutdown(tcp::socket::shutdown_both);
}

asio::awaitable<void> client() {
  core::StatusDocument state;  // each input's own; outlives the connection
  auto conn = co_await obs_client::connect_with(state, "fuzz-password");
  if (!conn) co_return;
  for (int i = 0; i < 64; ++i) {
    auto status = co_await obs_client::request(*conn, "GetStreamStatus");
    if (!status) co_return;
    (void)obs_client::output_bytes(*status);
    auto settings = co_await obs_client::request(*conn, "GetStreamServiceSettings");
    if (!settings) co_return;
    (void)obs_client::local_target(*settings, "fuzz-key");
    auto track = co_await obs_client::parameter(*conn, "Output", "TrackIndex");
    if (!track) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in;
  if (!fuzz::split(bytes, size, in)) return 0;
  static asio::io_context io;
  static tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 4455));
  std::vector<std::uint8_t> wire = in.selector & 64
                                       ? std::vector<std::uint8_t>(in.data.begin(), in.data.end())
                                       : framed(in.data);
  io.restart();
  asio::co_spawn(io, serve(acceptor, std::move(wire), in.step * 16), [](std::exception_ptr) {});
  asio::co_spawn(io, client(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return 0;
}
