#include "platforms/callback_listener.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/deadline.hpp"
#include "core/task_set.hpp"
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

// One wait: the connections being read and the verdict once a request
// carried the state. Touched only on the wait's strand; the readers share it.
struct Wait {
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool reading = true;  // false once dropped, or while it is being answered
  };

  Wait(asio::any_io_executor strand, std::string s, Clock::time_point d)
      : state(std::move(s)), deadline(d), accept_limit(strand) {
    accept_limit.expires_at(deadline);
  }

  // Closes the connection that has been reading longest (the list is in
  // accept order); its reader ends as its read fails.
  void drop_oldest_reading() {
    auto oldest = std::find_if(open.begin(), open.end(), [](auto& c) { return c.reading; });
    if (oldest == open.end()) return;
    oldest->reading = false;
    --reading;
    boost::system::error_code ignored;
    oldest->socket.close(ignored);
  }

  std::string state;
  Clock::time_point deadline;
  asio::steady_timer accept_limit;  // the overall deadline; cancelled early by the verdict
  std::list<Connection> open;
  std::size_t reading = 0;
  bool answering = false;  // one request carried the state: no other is judged
  std::optional<core::Result<std::string>> outcome;
};

// Reads one connection's first line and judges it; the one that carries the
// state is answered and ends the wait.
core::Task<void> read_request(std::shared_ptr<Wait> wait,
                              std::list<Wait::Connection>::iterator self) {
  struct Unlist {
    Wait& wait;
    std::list<Wait::Connection>::iterator self;
    ~Unlist() {
      if (self->reading) --wait.reading;
      wait.open.erase(self);  // closes it, unanswered unless answered below
    }
  } unlist{*wait, self};
  asio::steady_timer limit(co_await asio::this_coro::executor);
  limit.expires_at(std::min(wait->deadline, Clock::now() + kConnectionLimit));
  auto line = co_await first_line(self->socket, limit);
  if (!line || wait->answering) co_return;
  auto verdict = judge_callback(*line, wait->state);
  if (std::holds_alternative<CallbackDrop>(verdict)) co_return;

  wait->answering = true;
  self->reading = false;
  --wait->reading;
  auto answered = co_await core::within(
      asio::async_write(self->socket, asio::buffer(kCallbackAnswer), asio::deferred), limit,
      "TIMEOUT");
  (void)answered;  // a failed answer changes nothing
  boost::system::error_code ignored;
  self->socket.shutdown(tcp::socket::shutdown_send, ignored);
  if (auto* code = std::get_if<CallbackCode>(&verdict))
    wait->outcome = std::move(code->code);
  else
    wait->outcome = core::fail("DENIED");
  wait->accept_limit.cancel();  // wakes the accept loop
}

core::Task<std::optional<core::Result<std::string>>> accept_loop(tcp::acceptor& listener,
                                                                 std::shared_ptr<Wait> wait) {
  auto strand = co_await asio::this_coro::executor;
  // The readers run on this strand; they own the wait with this loop, and
  // whatever ends the loop closes every connection still open.
  core::TaskSet readers(strand, false);
  struct CloseAll {
    Wait& wait;
    ~CloseAll() {
      boost::system::error_code ignored;
      for (auto& c : wait.open) c.socket.close(ignored);
    }
  } close_all{*wait};
  for (;;) {
    tcp::socket socket(strand);
    auto accepted = co_await core::within(listener.async_accept(socket, asio::deferred),
                                          wait->accept_limit, "TIMEOUT");
    if (wait->outcome) co_return std::move(wait->outcome);
    if (!accepted) co_return accepted.take_error();
    if (*accepted) co_return core::fail("CALLBACK");
    if (wait->reading >= kCallbackOpenLimit) wait->drop_oldest_reading();
    auto listed = wait->open.emplace(wait->open.end(), std::move(socket));
    ++wait->reading;
    readers.spawn(read_request(wait, listed));
  }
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
  // A strand of its own: the readers and the loop share the wait's record
  // whatever executor the caller runs on.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto wait = std::make_shared<Wait>(strand, std::move(state), deadline);
  auto outcome = co_await asio::co_spawn(strand, accept_loop(listener, wait), asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace platforms
