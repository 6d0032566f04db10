#include "app/supervisor.hpp"

#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/local_key.hpp"
#include "vault/vault.hpp"

namespace app {

using namespace core;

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

// Steps 3 to 5: returns when the listener cannot be bound or is gone, or on
// cancellation.
Task<void> serve(StatusDocument& state, const SupervisorCalls& calls, std::string key, const ListenAddress& at) {
  // 3. and 4.
  auto acceptor = co_await bind(at);
  if (!acceptor) {
    state.set("fault", "1935");
    co_return;
  }
  state.set("rtmp", true);

  // 5. One publisher at a time.
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) co_return;  // the listener is gone; `rtmp` stays as it was
    // A key renewed from the panel counts from the next connection on; while
    // the store cannot be read, the key in hand stays.
    if (auto current = vault::get("local")) key = std::move(*current);
    try {
      auto served = co_await calls.receive(std::move(socket), key);
      (void)served;  // success or not, the document is reset the same way
    } catch (const std::exception&) {
      // An ingest that failed unexpectedly ends like any other connection.
    }
    reset_after_input(state);
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
  }
}

}  // namespace

void reset_after_input(StatusDocument& state) {
  state.edit([](Json& doc) {
    if (is_true(doc, "input") && is_true(doc, "armed")) doc["signalLost"] = true;
    doc["input"] = false;
    doc["ports"] = Json::object();
  });
}

Task<void> supervise(Context& context, SupervisorCalls calls, ListenAddress at) {
  // 1. The credential store and the local stream key; without them nothing starts.
  if (!calls.open_vault()) {
    context.STATE.set("fault", "VAULT");
    co_return;
  }
  auto key = local_key();
  if (!key) {
    context.STATE.set("fault", "VAULT");
    co_return;
  }

  // 2. The OBS monitor is the supervisor's own: it runs on its own whatever
  // becomes of the listener, and its set cancels it when the supervisor ends
  // (it finishes shortly after, as nested tasks do).
  TaskSet monitor(co_await asio::this_coro::executor);
  auto monitor_ended = monitor.spawn(calls.monitor());
  // Following OBS reads its setting from the store opened above.
  if (calls.follow) monitor.spawn(calls.follow());
  co_await serve(context.STATE, calls, std::move(*key), at);
  // Without a listener the monitor still reports OBS until the end.
  co_await monitor_ended->wait();
}

}  // namespace app
