#include "reject_server.hpp"

// GCC 12 reports a mismatched operator delete for coroutine frames that it
// inlined across this file (a known false positive of its middle end).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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

std::vector<std::uint8_t> rejection(double transaction) {
  rtmp::amf0::Object info;
  info.properties.emplace_back("level", rtmp::amf0::Value("error"));
  info.properties.emplace_back("code", rtmp::amf0::Value("NetConnection.Connect.Rejected"));
  info.properties.emplace_back("description", rtmp::amf0::Value("Connection rejected."));
  std::vector<rtmp::amf0::Value> values{rtmp::amf0::Value("_error"), rtmp::amf0::Value(transaction),
                                        rtmp::amf0::Value(rtmp::amf0::Null{}), rtmp::amf0::Value(std::move(info))};
  rtmp::Message m;
  m.type_id = rtmp::message_type::command_amf0;
  m.payload = rtmp::make_bytes(rtmp::amf0::encode_all(values));
  rtmp::ChunkEncoder encoder;
  return encoder.packet(m, rtmp::chunk_stream::command).bytes;
}

// Connect transaction id if `m` is a connect command.
std::optional<double> connect_transaction(const rtmp::Message& m) {
  if (m.type_id != rtmp::message_type::command_amf0) return std::nullopt;
  auto values = rtmp::amf0::decode_all(*m.payload);
  if (!values || values->size() < 2 || !(*values)[0].string() || *(*values)[0].string() != "connect" ||
      !(*values)[1].number()) {
    return std::nullopt;
  }
  return *(*values)[1].number();
}

core::Task<void> serve_one(asio::ssl::stream<tcp::socket> stream) {
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, awaitable_tuple);
  if (hec) co_return;
  auto rest = co_await relay_engine::handshake(stream, rtmp::Role::server, std::chrono::seconds(8));
  if (!rest) co_return;
  rtmp::ChunkDecoder decoder;
  std::vector<std::uint8_t> input = std::move(*rest);
  std::vector<std::uint8_t> buffer(8192);
  for (;;) {
    auto messages = decoder.feed(input);
    if (!messages) co_return;
    for (auto& m : *messages) {
      if (auto tx = connect_transaction(m)) {
        auto answer = rejection(*tx);
        co_await asio::async_write(stream, asio::buffer(answer), awaitable_tuple);
      }
    }
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), awaitable_tuple);
    if (ec || n == 0) co_return;
    input.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

core::Task<void> accept_loop(tcp::acceptor& acceptor, asio::ssl::context& tls) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(awaitable_tuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve_one(asio::ssl::stream<tcp::socket>(std::move(socket), tls)),
                   asio::detached);  // test peer: its failures only end its connection
  }
}

}  // namespace

struct RejectServer::Impl {
  asio::io_context context;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{context};
  std::thread thread;
};

RejectServer::RejectServer(const std::filesystem::path& certificate, const std::filesystem::path& key)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(certificate.string());
  impl_->tls.use_private_key_file(key.string(), asio::ssl::context::pem);
  tcp::endpoint at(asio::ip::address_v4::loopback(), 443);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->context, accept_loop(impl_->acceptor, impl_->tls), asio::detached);
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

RejectServer::~RejectServer() {
  impl_->context.stop();
  impl_->thread.join();
}

}  // namespace test_support
