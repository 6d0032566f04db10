// The socket behind a Connection: a Beast WebSocket client over TCP.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "obs_client/obs_client.hpp"

namespace obs_client {

struct Connection::Impl {
  Impl(boost::asio::any_io_executor ex, core::StatusDocument& reports_to)
      : ws(ex), document(reports_to) {
    // Every message goes out as one text frame, whatever its size.
    ws.auto_fragment(false);
  }
  // Dropping a connection closes TCP; no closing handshake is sent.
  ~Impl() {
    boost::system::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(ws).socket();
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  boost::beast::flat_buffer buffer;
  // Where the events read on this connection are reported.
  core::StatusDocument& document;
};

}  // namespace obs_client
