// The publisher's TLS link against a real TLS server on a loopback port: a
// write larger than the socket's buffers, bytes the stream had received
// before the link took over, the server's two ways of closing, and a write
// into a server that never reads, cancelled.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "../platforms/support/test_tls.hpp"
#include "relay_engine/tls_link.hpp"
#include "run_task.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using ServerStream = ssl::stream<tcp::socket>;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

// One connection's server side on a thread of its own; `serve` gets the
// stream once its handshake is done.
class OneServer {
 public:
  template <class Serve>
  explicit OneServer(Serve serve) : context_(ssl::context::tls_server) {
    static const auto certs = testing_tls::Certificates::make();
    static const auto crt = certs.self_signed("link", "DNS:localhost");
    context_.use_certificate_chain_file(crt.string());
    context_.use_private_key_file(testing_tls::key_of(crt).string(), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, serve] {
      ServerStream stream(acceptor_.accept(), context_);
      error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec) serve(stream);
    });
  }
  ~OneServer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return port_; }

 private:
  asio::io_context io_;
  ssl::context context_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread thread_;
};

// A connected, handshaken client stream (no verification: the link is the
// subject here, not the certificate check).
core::Task<std::unique_ptr<platforms::TlsStream>> connect(unsigned short port,
                                                          ssl::context& context) {
  auto stream = std::make_unique<platforms::TlsStream>(co_await asio::this_coro::executor, context);
  co_await stream->next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port},
                                              asio::use_awaitable);
  co_await stream->async_handshake(ssl::stream_base::client, asio::use_awaitable);
  co_return stream;
}

ssl::context client_context() {
  ssl::context c(ssl::context::tls_client);
  c.set_verify_mode(ssl::verify_none);
  return c;
}

// Reads through the link until `n` bytes or an error.
core::Task<std::pair<error_code, std::vector<std::uint8_t>>> read_n(relay_engine::TlsLink& link,
                                                                    std::size_t n) {
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buffer(8192);
  while (got.size() < n) {
    auto [ec, k] = co_await link.read_some(asio::buffer(buffer));
    if (ec) co_return std::pair{ec, got};
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k));
  }
  co_return std::pair{error_code{}, got};
}

TEST(TlsLink, WritesMoreThanTheSocketHoldsAndTheServerGetsEveryByte) {
  const auto sent = pattern(6 * 1024 * 1024);
  std::vector<std::uint8_t> received(sent.size());
  error_code server_ec;
  OneServer server([&](ServerStream& s) {
    std::this_thread::sleep_for(300ms);  // the client's socket fills meanwhile
    asio::read(s, asio::buffer(received), server_ec);
  });  // then closes
  auto context = client_context();
  auto ec = test_support::run([&]() -> core::Task<error_code> {
    auto stream = co_await connect(server.port(), context);
    relay_engine::TlsLink link(*stream);
    // Frame-sized pieces as the publisher writes them, then one large one.
    constexpr std::size_t small = 1024 * 1024;
    for (std::size_t at = 0; at < small; at += 12500) {
      if (auto e =
              co_await link.write({sent.data() + at, std::min<std::size_t>(12500, small - at)}))
        co_return e;
    }
    auto e = co_await link.write({sent.data() + small, sent.size() - small});
    (void)co_await read_n(link, 1);  // until the server has read all and closed
    co_return e;
  }());
  EXPECT_FALSE(ec) << ec.message();
  server.join();
  EXPECT_FALSE(server_ec) << server_ec.message();
  EXPECT_TRUE(received == sent);
}

TEST(TlsLink, KeepsWhatTheStreamReceivedBeforeTheLinkTookOver) {
  const auto sent = pattern(40000);
  OneServer server([&](ServerStream& s) {
    error_code ignored;
    asio::write(s, asio::buffer(sent), ignored);
  });
  auto context = client_context();
  auto got = test_support::run([&]() -> core::Task<std::vector<std::uint8_t>> {
    auto stream = co_await connect(server.port(), context);
    asio::steady_timer settle(co_await asio::this_coro::executor, 300ms);  // everything has arrived
    co_await settle.async_wait(asio::use_awaitable);
    // asio's stream reads more from the socket than one byte and keeps it.
    std::vector<std::uint8_t> first(1);
    co_await stream->async_read_some(asio::buffer(first), asio::use_awaitable);
    relay_engine::TlsLink link(*stream);
    auto [ec, rest] = co_await read_n(link, sent.size() - 1);
    EXPECT_FALSE(ec) << ec.message();
    first.insert(first.end(), rest.begin(), rest.end());
    co_return first;
  }());
  EXPECT_TRUE(got == sent);
}

struct Closing {
  const char* name;
  bool close_notify;
  error_code expected;
};

class TlsLinkClose : public ::testing::TestWithParam<Closing> {};

TEST_P(TlsLinkClose, ReadsTheLastBytesThenTheEnd) {
  OneServer server([&](ServerStream& s) {
    error_code ignored;
    asio::write(s, asio::buffer(std::string("last")), ignored);
    if (GetParam().close_notify) {
      s.shutdown(ignored);  // sends close_notify, returns once the client has gone
    } else {
      s.next_layer().close(ignored);
    }
  });
  auto context = client_context();
  auto [ec, got] =
      test_support::run([&]() -> core::Task<std::pair<error_code, std::vector<std::uint8_t>>> {
        auto stream = co_await connect(server.port(), context);
        relay_engine::TlsLink link(*stream);
        co_return co_await read_n(link, 5);
      }());
  EXPECT_EQ(std::string(got.begin(), got.end()), "last");
  EXPECT_EQ(ec, GetParam().expected) << ec.message();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsLinkClose,
    ::testing::Values(Closing{"CloseNotify", true, asio::error::eof},
                      Closing{"CutWithoutCloseNotify", false, asio::ssl::error::stream_truncated}),
    [](const ::testing::TestParamInfo<Closing>& p) { return std::string(p.param.name); });

TEST(TlsLink, AWriteIntoAServerThatNeverReadsEndsWhenTheSocketIsCancelled) {
  std::promise<void> done;
  auto finished = done.get_future();
  OneServer server([&](ServerStream&) { finished.wait(); });
  auto context = client_context();
  auto ec = test_support::run([&]() -> core::Task<error_code> {
    auto stream = co_await connect(server.port(), context);
    relay_engine::TlsLink link(*stream);
    asio::steady_timer limit(co_await asio::this_coro::executor, 300ms);
    limit.async_wait([&](error_code e) {
      if (!e) stream->next_layer().cancel();
    });
    const auto big = pattern(64 * 1024 * 1024);
    co_return co_await link.write(big);
  }());
  done.set_value();
  EXPECT_EQ(ec, asio::error::operation_aborted) << ec.message();
}

}  // namespace
