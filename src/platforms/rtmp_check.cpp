// check_rtmps: the RTMP client handshake (C0+C1, S0+S1+S2, C2) over the
// verified TLS stream, then the connection is dropped. The handshake's
// driving loop mirrors the relay engine's, which this module cannot depend
// on; the protocol itself is the shared sans-IO rtmp::Handshake.
#include <array>
#include <chrono>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platforms/destination.hpp"
#include "platforms/probe.hpp"
#include "relay_engine/rtmp/handshake.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;
using asio::experimental::make_parallel_group;
using asio::experimental::wait_for_one;
constexpr auto kHandshakeLimit = std::chrono::seconds(8);

enum class Step { done, failed, late };

core::Task<Step> write_all(TlsStream& stream, const std::vector<std::uint8_t>& bytes,
                           asio::steady_timer& limit) {
  auto [order, ec, n, timer_ec] =
      co_await make_parallel_group(asio::async_write(stream, asio::buffer(bytes), asio::deferred),
                                   limit.async_wait(asio::deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  (void)n, (void)timer_ec;
  if (order[0] == 1) co_return Step::late;
  co_return ec ? Step::failed : Step::done;
}

core::Task<Step> client_handshake(TlsStream& stream) {
  asio::steady_timer limit(co_await asio::this_coro::executor, kHandshakeLimit);
  rtmp::Handshake state(rtmp::Role::client);
  if (auto s = co_await write_all(stream, state.start(), limit); s != Step::done) co_return s;
  std::array<std::uint8_t, 8192> buffer{};
  for (;;) {
    auto [order, ec, n, timer_ec] =
        co_await make_parallel_group(stream.async_read_some(asio::buffer(buffer), asio::deferred),
                                     limit.async_wait(asio::deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    if (order[0] == 1) co_return Step::late;
    if (ec || n == 0) co_return Step::failed;
    auto step = state.feed({buffer.data(), n});
    if (step.status == rtmp::HandshakeStatus::failed) co_return Step::failed;
    if (!step.response.empty()) {
      if (auto s = co_await write_all(stream, step.response, limit); s != Step::done) co_return s;
    }
    if (step.status == rtmp::HandshakeStatus::completed) co_return Step::done;
  }
}

}  // namespace

core::Task<core::Status> check_rtmps(std::string url) {
  auto connection = co_await tls(url);
  if (!connection) co_return connection.take_error();
  switch (co_await client_handshake(**connection)) {
    case Step::done:
      co_return core::Status{};
    case Step::late:
      co_return core::fail("TIMEOUT");
    case Step::failed:
      break;
  }
  co_return core::fail("RTMP");
}

}  // namespace platforms
