// The browser bridge: the panel and its commands over HTTP on 127.0.0.1, for
// runs without a window. Safe by default, because any local program and any
// web page the user visits can reach a loopback port:
//   - every request must name exactly 127.0.0.1:PORT as Host (no DNS
//     rebinding) and may carry no Origin but http://127.0.0.1:PORT (403);
//   - POST /ipc/<command> needs "Authorization: Bearer TOKEN" (401 otherwise,
//     compared in constant time) and runs nothing before that passes;
//   - bodies are at most 64 KiB (413); every read and write has a limit, and
//     a connection that sends nothing is closed after 2 s; under pressure
//     the connection that has been reading longest makes room for a new one.
// An IPC answer is JSON: 200 with the result, 400 with the backend's code as
// a JSON string, or the bridge's own rejection as a lower-case JSON string
// (404 unknown command, 400 bad argument or body, 405 wrong method).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "core/commands.hpp"

namespace shell {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;
  std::chrono::milliseconds io_limit{15000};         // each read of a request, each write of a response
  std::chrono::milliseconds first_byte_limit{2000};  // for the first byte of each request
  std::size_t max_connections = 32;                  // beyond it, the connection reading longest is dropped
};

class Bridge {
 public:
  // Binds 127.0.0.1:port at once (throws boost::system::system_error when it
  // cannot) and serves on `io` until destroyed or `io` stops.
  Bridge(boost::asio::io_context& io, core::Dispatcher& dispatcher, BridgeOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const;
  // http://127.0.0.1:PORT/#token=TOKEN
  std::string panel_url() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace shell
