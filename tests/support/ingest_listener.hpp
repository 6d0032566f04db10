// The listener loop the supervisor runs, for tests: accepts one connection at
// a time, serves it with `receive`, then brings the status document back to
// "no input" (signalLost when the broadcast was armed, input false, ports
// emptied). Ends when the acceptor is closed or the task is cancelled.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include "core/runtime.hpp"
#include "core/status.hpp"
#include "relay_engine/ingest.hpp"

namespace test_support {

inline core::Task<void> serve_ingest(boost::asio::ip::tcp::acceptor& acceptor, std::string key) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    (void)co_await relay_engine::receive(std::move(socket), key);
    auto doc = core::status();
    if (core::is_true(doc, "input") && core::is_true(core::status(), "armed")) core::set("signalLost", true);
    core::set("input", false);
    core::set("ports", core::Json::object());
  }
}

}  // namespace test_support
