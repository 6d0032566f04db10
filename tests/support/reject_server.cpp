/*
 * Serves TLS and RTMP from one io_context thread. The constructor opens the port and spawns
 * accept_loop, which starts a detached serve_one for each connection. That coroutine passes
 * through the TLS handshake and the RTMP handshake, then feeds what it reads to a chunk decoder
 * and writes back what answer() returns. The Refuse value travels down by copy and decides at
 * which of these stages the client is turned away.
 */
#include "reject_server.hpp"

// GCC 12 reports a mismatched operator delete for coroutine frames that it
// inlined across this file (a known false positive of its middle end).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "relay_engine/handshake_io.hpp"
#include "relay_engine/rtmp/amf0.hpp"
#include "relay_engine/rtmp/chunk.hpp"

namespace test_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using relay_engine::awaitable_tuple;

namespace {

using rtmp::amf0::Value;

rtmp::amf0::Object status(const char* level, const char* code) {
  rtmp::amf0::Object info;
  info.properties.emplace_back("level", Value(level));
  info.properties.emplace_back("code", Value(code));
  info.properties.emplace_back("description", Value("Refused by the test server."));
  return info;
}

// Stream 0 is the connection itself, so its replies use the general command chunk stream; a
// nonzero id selects the one for stream commands.
std::vector<std::uint8_t> command(std::vector<Value> values, std::uint32_t stream_id) {
  rtmp::Message m;
  m.type_id = rtmp::message_type::command_amf0;
  m.stream_id = stream_id;
  m.payload = rtmp::make_bytes(rtmp::amf0::encode_all(values));
  rtmp::ChunkEncoder encoder;  // one message each: always a full header
  return encoder.packet(m, stream_id ? rtmp::chunk_stream::stream_command : rtmp::chunk_stream::command).bytes;
}

// The answer to one client command, if it gets one.
std::vector<std::uint8_t> answer(const rtmp::Message& m, RejectServer::Refuse refuse) {
  // An empty vector means "send nothing" to serve_one, so control and media messages pass without
  // a reply.
  if (m.type_id != rtmp::message_type::command_amf0) return {};
  auto values = rtmp::amf0::decode_all(*m.payload);
  // The size is checked before the elements, and both types before they are dereferenced below; a
  // malformed command is ignored, not answered.
  if (!values || values->size() < 2 || !(*values)[0].string() || !(*values)[1].number()) return {};
  const std::string& name = *(*values)[0].string();
  // Echoed in _result and _error so the client can match the reply to its call.
  const double tx = *(*values)[1].number();
  if (name == "connect") {
    if (refuse == RejectServer::Refuse::connect) {
      return command({Value("_error"), Value(tx), Value(rtmp::amf0::Null{}),
                      Value(status("error", "NetConnection.Connect.Rejected"))},
                     0);
    }
    return command({Value("_result"), Value(tx), Value(rtmp::amf0::Null{}),
                    Value(status("status", "NetConnection.Connect.Success"))},
                   0);
  }
  // The 1 is the new stream's id, the same one the onStatus reply to publish is sent on.
  if (name == "createStream") return command({Value("_result"), Value(tx), Value(rtmp::amf0::Null{}), Value(1)}, 0);
  // Refused in whatever mode gets this far. onStatus is a notice rather than a reply, hence
  // transaction 0.
  if (name == "publish") {
    return command({Value("onStatus"), Value(0), Value(rtmp::amf0::Null{}),
                    Value(status("error", "NetStream.Publish.BadName"))},
                   1);
  }
  return {};
}

core::Task<void> serve_one(asio::ssl::stream<tcp::socket> stream, RejectServer::Refuse refuse) {
  if (refuse == RejectServer::Refuse::tls) {
    // Hold the connection without a word until the client gives up.
    std::array<std::uint8_t, 4096> sink;
    // Reading from the layer below TLS swallows the ClientHello without answering it, so the
    // client's handshake stays pending until it closes the connection.
    for (;;) {
      auto [ec, n] = co_await stream.next_layer().async_read_some(asio::buffer(sink), awaitable_tuple);
      if (ec || n == 0) co_return;
    }
  }
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, awaitable_tuple);
  if (hec) co_return;
  // The handshake may read past its own end. Those extra bytes can already hold the start of
  // connect, so they go to the decoder before the first read.
  auto rest = co_await relay_engine::handshake(stream, rtmp::Role::server, std::chrono::seconds(8));
  if (!rest || refuse == RejectServer::Refuse::after_handshake) co_return;
  rtmp::ChunkDecoder decoder;
  std::vector<std::uint8_t> input = std::move(*rest);
  std::vector<std::uint8_t> buffer(8192);
  for (;;) {
    // The input is replaced on each pass, so a message split over several reads is completed from
    // what the decoder has kept.
    auto messages = decoder.feed(input);
    if (!messages) co_return;
    for (auto& m : *messages) {
      auto reply = answer(m, refuse);
      if (!reply.empty()) co_await asio::async_write(stream, asio::buffer(reply), awaitable_tuple);
    }
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), awaitable_tuple);
    if (ec || n == 0) co_return;
    input.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

core::Task<void> accept_loop(tcp::acceptor& acceptor, asio::ssl::context& tls, RejectServer::Refuse refuse) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(awaitable_tuple);
    if (ec) co_return;
    // Each connection gets its own coroutine, so one held silent in tls mode does not keep others
    // from being accepted.
    asio::co_spawn(acceptor.get_executor(), serve_one(asio::ssl::stream<tcp::socket>(std::move(socket), tls), refuse),
                   asio::detached);  // test peer: its failures only end its connection
  }
}

}  // namespace

// The context is declared first, so it exists before the acceptor built on it and is destroyed
// after it.
struct RejectServer::Impl {
  asio::io_context context;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{context};
  std::thread thread;
};

// These calls throw on failure, for example when the port is taken, and do so before the thread
// exists. Once listen() has returned, clients can connect even if the thread has not run yet.
RejectServer::RejectServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                           Refuse refuse)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(certificate.string());
  impl_->tls.use_private_key_file(key.string(), asio::ssl::context::pem);
  tcp::endpoint at(asio::ip::address_v4::loopback(), 443);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(impl_->context, accept_loop(impl_->acceptor, impl_->tls, refuse), asio::detached);
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

// stop() makes run() return without waiting for open connections. The join has to come before
// impl_ is destroyed, since the thread uses the context and a joinable std::thread terminates the
// program in its destructor.
RejectServer::~RejectServer() {
  impl_->context.stop();
  impl_->thread.join();
}

}  // namespace test_support
