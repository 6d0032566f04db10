// libFuzzer target: the sign-in's loopback callback, through the real
// listener. An in-process client sends the input (after its first byte, which
// picks the write sizes) on one connection to `wait_callback` on 127.0.0.1,
// then ends its sending side and reads the answer; when that connection is
// dropped, a second one with a well-formed callback ends the wait. Checked:
// the listener ends with what `judge_callback` says of the input's first line
// (the bytes up to the first line feed within the 8192-byte cap), the fuzzed
// connection is answered exactly when that verdict is not a drop, and an
// accepted code survives the form encoding the authorization server uses.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "fuzz/split_reads.hpp"
#include "platforms/callback.hpp"
#include "platforms/callback_listener.hpp"
#include "platforms/form.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using platforms::CallbackCode;
using platforms::CallbackDenied;
using platforms::CallbackDrop;

// Shaped as a drawn state: 43 base64url characters.
constexpr std::string_view kState = "q7Xz-0_Lw3mRkP9aVbN2cYhT5uJdE8gFs1oQiWnZx4K";
constexpr std::string_view kEnd = "end-of-wait";

void check(bool ok) {
  if (!ok) std::abort();
}

// What the listener hands to the judge: the first line within the cap.
std::optional<std::string_view> first_line(std::string_view wire) {
  const auto head = wire.substr(0, platforms::kCallbackLineLimit);
  const auto lf = head.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  return head.substr(0, lf + 1);
}

// Sends `wire` in writes of `step` bytes, ends the sending side, returns all it is answered.
asio::awaitable<std::string> converse(tcp::endpoint to, std::string_view wire, std::size_t step) {
  tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  co_await socket.async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
  check(!ec);
  socket.set_option(tcp::no_delay(true));
  for (std::size_t pos = 0; pos < wire.size() && !ec; pos += step) {
    const std::size_t n = std::min(step, wire.size() - pos);
    co_await asio::async_write(socket, asio::buffer(wire.data() + pos, n),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  // A listener that stopped reading early may reset the connection instead.
  if (!ec) socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer;
  co_await asio::async_read(socket, asio::dynamic_buffer(answer),
                            asio::redirect_error(asio::use_awaitable, ec));
  co_return answer;
}

void one_input(const fuzz::Input& in) {
  static asio::io_context io;
  static tcp::acceptor listener = [] {
    auto bound = platforms::bind_callback(io.get_executor(), 0);
    check(static_cast<bool>(bound));
    return std::move(*bound);
  }();
  const tcp::endpoint to = listener.local_endpoint();
  const std::string wire(reinterpret_cast<const char*>(in.data.data()), in.data.size());
  // Most inputs in one write; with selector bit 6 in writes of 1 to 64 bytes
  // (at most 64 writes), so the listener also meets a line arriving in pieces.
  const std::size_t step =
      in.selector & 64 ? std::max(in.step, (wire.size() + 63) / 64) : wire.size() + 1;

  const auto line = first_line(wire);
  const auto verdict =
      line ? platforms::judge_callback(*line, kState) : platforms::CallbackVerdict{CallbackDrop{}};
  const bool dropped = std::holds_alternative<CallbackDrop>(verdict);

  std::optional<std::string> result;
  io.restart();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await platforms::wait_callback(
            listener, std::string(kState),
            std::chrono::steady_clock::now() + std::chrono::minutes(1));
        result = r ? "code:" + *r : r.error();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const std::string answer = co_await converse(to, wire, step);
        // A dropped connection hears nothing; an answered one the answer (a
        // reset, when the listener closes with unread bytes, may cut it short).
        check(dropped ? answer.empty() : platforms::kCallbackAnswer.starts_with(answer));
        if (!dropped) co_return;
        const std::string closing =
            "GET /?state=" + std::string(kState) + "&code=" + std::string(kEnd) + " HTTP/1.1\r\n";
        check(co_await converse(to, closing, closing.size()) == platforms::kCallbackAnswer);
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();

  check(result.has_value());
  if (dropped) {
    check(*result == "code:" + std::string(kEnd));
  } else if (const auto* code = std::get_if<CallbackCode>(&verdict)) {
    check(*result == "code:" + code->code);
    // The code as an authorization server would send it comes back unchanged.
    const std::string sent =
        "GET /?" + platforms::form_encode({{"state", std::string(kState)}, {"code", code->code}}) +
        " HTTP/1.1\r\n";
    const auto again = platforms::judge_callback(sent, kState);
    check(std::holds_alternative<CallbackCode>(again) &&
          std::get<CallbackCode>(again).code == code->code);
  } else {
    check(std::holds_alternative<CallbackDenied>(verdict) && *result == "DENIED");
  }
  // Only a request naming the state (perhaps percent-escaped) is answered.
  if (!dropped)
    check(line->find("state") != std::string_view::npos ||
          line->find('%') != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in;
  if (!fuzz::split(bytes, size, in)) return 0;
  one_input(in);
  return 0;
}
