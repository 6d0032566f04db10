#include "core/supervisor.hpp"

#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/local_key.hpp"
#include "core/status.hpp"

namespace core {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The first resolved address that binds, or nothing.
Task<std::optional<tcp::acceptor>> bind(const ListenAddress& at) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [ec, found] = co_await resolver.async_resolve(
      at.host, at.port, tcp::resolver::numeric_host | tcp::resolver::numeric_service, kTuple);
  if (ec) co_return std::nullopt;
  for (const auto& entry : found) {
    tcp::acceptor acceptor(ex);
    boost::system::error_code e;
    acceptor.open(entry.endpoint().protocol(), e);
    // Lets a restarted application bind while old connections linger in
    // TIME_WAIT; a live listener elsewhere still makes the bind fail.
    if (!e) acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(entry.endpoint(), e);
    if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (!e) co_return std::move(acceptor);
  }
  co_return std::nullopt;
}

bool cancelled(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

void reset_after_input() {
  STATE.edit([](Json& doc) {
    if (is_true(doc, "input") && is_true(doc, "armed")) doc["signalLost"] = true;
    doc["input"] = false;
    doc["ports"] = Json::object();
  });
}

Task<void> supervise(SupervisorCalls calls, TaskSet& background, ListenAddress at) {
  // 1. The credential store and the local stream key; without them nothing starts.
  if (!calls.open_vault()) {
    set("fault", "VAULT");
    co_return;
  }
  auto key = local_key();
  if (!key) {
    set("fault", "VAULT");
    co_return;
  }

  // 2. The OBS monitor runs on its own; nobody waits for it.
  background.spawn(calls.monitor());

  // 3. and 4.
  auto acceptor = co_await bind(at);
  if (!acceptor) {
    set("fault", "1935");
    co_return;
  }
  set("rtmp", true);

  // 5. One publisher at a time.
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) co_return;  // the listener is gone; `rtmp` stays as it was
    try {
      auto served = co_await calls.receive(std::move(socket), *key);
      (void)served;  // success or not, the document is reset the same way
    } catch (const std::exception&) {
      // An ingest that failed unexpectedly ends like any other connection.
    }
    reset_after_input();
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
  }
}

}  // namespace core
