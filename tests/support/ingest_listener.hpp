// The listener loop the supervisor runs, for tests: accepts one connection at
// a time, serves it with `receive` in `context` (which must outlive the
// loop), then brings the context's status document back to
// "no input" (signalLost when the broadcast was armed, input false, ports
// emptied). Ends when the acceptor is closed or the task is cancelled.
//
// Give the acceptor a strand executor and spawn the listener on that same
// executor: `stop_listener` then closes it where no accept is being started.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "relay_engine/ingest.hpp"

namespace test_support {

inline core::Task<void> serve_ingest(core::Context& context,
                                     boost::asio::ip::tcp::acceptor& acceptor, std::string key) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    (void)co_await relay_engine::receive(context, std::move(socket), key);
    auto doc = context.STATE.snapshot();
    if (core::is_true(doc, "input") && core::is_true(context.STATE.snapshot(), "armed"))
      context.STATE.set("signalLost", true);
    context.STATE.set("input", false);
    context.STATE.set("ports", core::Json::object());
  }
}

// Closes the acceptor on its own executor, waits until that close has
// finished, then waits (bounded) for the listener to end. Only after this may
// the acceptor be destroyed: a destructor running while the posted close is
// still inside close() would close the descriptor a second time (EBADF, or
// worse, another object's reused descriptor).
inline void stop_listener(boost::asio::ip::tcp::acceptor& acceptor, std::future<void>& listener,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::promise<void> closed;
  boost::asio::post(acceptor.get_executor(), [&] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  listener.wait_for(limit);
}

}  // namespace test_support
