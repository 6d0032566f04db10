#include "platforms/callback_listener.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "core/deadline.hpp"
#include "platforms/callback.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kConnectionLimit = std::chrono::seconds(2);

// The bytes up to and including the first line feed, or nothing when the
// line does not arrive complete within the limit and the byte cap.
core::Task<std::optional<std::string>> first_line(tcp::socket& socket, asio::steady_timer& limit) {
  std::array<char, kCallbackLineLimit> buffer;
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto read = co_await core::within(
        socket.async_read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled),
                               asio::deferred),
        limit, "TIMEOUT");
    if (!read) co_return std::nullopt;
    const auto [ec, n] = *read;
    if (ec || n == 0) co_return std::nullopt;
    const auto end = std::find(buffer.begin() + filled, buffer.begin() + filled + n, '\n');
    filled += n;
    if (end != buffer.begin() + filled) co_return std::string(buffer.begin(), end + 1);
  }
  co_return std::nullopt;
}

}  // namespace

core::Result<tcp::acceptor> bind_callback(asio::any_io_executor ex, std::uint16_t port) {
  tcp::acceptor listener(ex);
  boost::system::error_code ec;
  listener.open(tcp::v4(), ec);
  if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);  // not past a live listener
  if (!ec) listener.bind({asio::ip::address_v4::loopback(), port}, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::fail("CALLBACK");
  return listener;
}

core::Task<core::Result<std::string>> wait_callback(tcp::acceptor& listener, std::string state,
                                                    Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer overall(ex);
  overall.expires_at(deadline);
  for (;;) {
    tcp::socket socket(ex);
    auto accept_ec =
        co_await core::within(listener.async_accept(socket, asio::deferred), overall, "TIMEOUT");
    if (!accept_ec) co_return accept_ec.take_error();
    if (*accept_ec) co_return core::fail("CALLBACK");

    asio::steady_timer limit(ex);
    limit.expires_at(std::min(deadline, Clock::now() + kConnectionLimit));
    auto line = co_await first_line(socket, limit);
    if (!line) {
      if (Clock::now() >= deadline) co_return core::fail("TIMEOUT");
      continue;  // closed unanswered
    }
    auto verdict = judge_callback(*line, state);
    if (std::holds_alternative<CallbackDrop>(verdict)) continue;

    auto answered = co_await core::within(
        asio::async_write(socket, asio::buffer(kCallbackAnswer), asio::deferred), limit, "TIMEOUT");
    (void)answered;  // a failed answer changes nothing
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    if (auto* code = std::get_if<CallbackCode>(&verdict)) co_return std::move(code->code);
    co_return core::fail("DENIED");
  }
}

}  // namespace platforms
