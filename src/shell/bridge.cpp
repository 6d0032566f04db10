#include "shell/bridge.hpp"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/task_set.hpp"
#include "shell/assets.hpp"
#include "shell/token.hpp"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;
// Beast's header and body limits leave chunk-size lines, chunk extensions and
// trailers unbounded; the buffer's own maximum covers them (the read fails).
constexpr std::size_t kBufferLimit = kHeaderLimit + kBodyLimit + 4096;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, core::Outcome)>;

// Where a command's answer goes: the waiting request's channel, or nowhere
// once that request is gone. try_send only posts, so delivering under the
// lock runs nothing of the request.
class Mailbox {
 public:
  explicit Mailbox(OutcomeChannel& channel) : channel_(&channel) {}
  void deliver(core::Outcome outcome) {
    std::lock_guard lock(mutex_);
    if (channel_) channel_->try_send(boost::system::error_code{}, std::move(outcome));
  }
  void close() {
    std::lock_guard lock(mutex_);
    channel_ = nullptr;
  }

 private:
  std::mutex mutex_;
  OutcomeChannel* channel_;
};

std::string json_text(const core::Json& value) {
  return value.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

}  // namespace

struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
  State(asio::io_context& io, core::Dispatcher& d, BridgeOptions o)
      : dispatcher(d), options(std::move(o)), acceptor(io) {}

  core::Dispatcher& dispatcher;
  BridgeOptions options;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string host;    // 127.0.0.1:PORT
  std::string origin;  // http://127.0.0.1:PORT
  std::atomic<bool> closed{false};

  // Every open connection, in accept order; `reading` while it waits for or
  // reads a request. Used on the acceptor's (single) thread only.
  struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    bool reading = true;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  };
  std::list<Connection> open;

  static void mark_reading(std::list<Connection>::iterator c, bool now) {
    c->reading = now;
    c->since = std::chrono::steady_clock::now();
  }

  // Closes the connection that has been reading longest, so idle sockets
  // cannot keep the panel out; false when every connection is busy with a
  // command or its answer.
  bool drop_oldest_reading() {
    auto oldest = open.end();
    for (auto it = open.begin(); it != open.end(); ++it)
      if (it->reading && (oldest == open.end() || it->since < oldest->since)) oldest = it;
    if (oldest == open.end()) return false;
    oldest->reading = false;  // its serve() ends as its read fails
    boost::system::error_code ignored;
    oldest->stream.socket().close(ignored);
    return true;
  }

  Response base(http::status status, unsigned version) const {
    Response res{status, version};
    res.set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : kSecurityHeaders) res.set(name, value);
    return res;
  }

  Response json(http::status status, unsigned version, const core::Json& value) const {
    auto res = base(status, version);
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.body() = json_text(value);
    return res;
  }

  Response text(http::status status, unsigned version, std::string_view body) const {
    auto res = base(status, version);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(body);
    return res;
  }

  Response asset(const Request& req) const {
    const std::string_view target = req.target();
    const std::string_view path = target.substr(0, target.find('?'));
    const EmbeddedAsset* a = find_asset(path);
    if (!a) return text(http::status::not_found, req.version(), "not found");
    auto res = base(http::status::ok, req.version());
    res.set(http::field::content_type, mime_type(a->path));
    res.set(http::field::vary, "Accept-Encoding");
    if (accepts_brotli(req)) {
      res.set(http::field::content_encoding, "br");
      res.body().assign(reinterpret_cast<const char*>(a->brotli), a->brotli_size);
    } else {
      auto plain = decompress(*a);
      if (!plain) return text(http::status::internal_server_error, req.version(), "asset damaged");
      res.body() = std::move(*plain);
    }
    return res;
  }

  static bool accepts_brotli(const Request& req) {
    auto it = req.find(http::field::accept_encoding);
    if (it == req.end()) return false;
    for (auto part : http::token_list(it->value()))
      if (beast::iequals(part, "br")) return true;
    return false;
  }

  bool authorised(const Request& req) const {
    auto it = req.find(http::field::authorization);
    if (it == req.end()) return false;
    const std::string_view value = it->value();
    constexpr std::string_view kScheme = "Bearer ";
    if (value.size() < kScheme.size() || !beast::iequals(value.substr(0, kScheme.size()), kScheme)) return false;
    return !options.token.empty() && same_secret(value.substr(kScheme.size()), options.token);
  }

  // The answer to one IPC call; the command runs only after every check passed.
  asio::awaitable<Response> ipc(const Request& req, std::string_view name) {
    const unsigned v = req.version();
    if (req.method() != http::verb::post) {
      auto res = json(http::status::method_not_allowed, v, "only POST reaches a command");
      res.set(http::field::allow, "POST");
      co_return res;
    }
    if (!authorised(req)) {
      auto res = json(http::status::unauthorized, v, "missing or wrong bearer token");
      res.set(http::field::www_authenticate, "Bearer");
      co_return res;
    }
    bool known = false;
    for (auto n : core::kCommandNames) known = known || n == name;
    if (!known) co_return json(http::status::not_found, v, "unknown command");
    core::Json args = core::Json::object();
    if (!req.body().empty()) {
      args = core::Json::parse(req.body(), nullptr, /*allow_exceptions=*/false);
      if (args.is_discarded()) co_return json(http::status::bad_request, v, "the body is not JSON");
      if (!args.is_object()) co_return json(http::status::bad_request, v, "the arguments must be a JSON object");
    }

    // The command answers from a runtime thread, maybe once this loop is gone
    // (the shell ended with the command in flight): it reaches the channel of
    // this loop only through the mailbox, while this frame still waits.
    OutcomeChannel answer(co_await asio::this_coro::executor, 1);
    auto mailbox = std::make_shared<Mailbox>(answer);
    const struct Close {
      Mailbox& m;
      ~Close() { m.close(); }
    } close{*mailbox};
    dispatcher.dispatch(name, args, [mailbox](core::Outcome o) { mailbox->deliver(std::move(o)); });
    auto [ec, outcome] = co_await answer.async_receive(kTuple);
    if (ec) co_return json(http::status::service_unavailable, v, "the command did not answer");
    switch (outcome.kind) {
      case core::Outcome::Kind::ok:
        co_return json(http::status::ok, v, outcome.value);
      case core::Outcome::Kind::code:
        co_return json(http::status::bad_request, v, outcome.text);
      case core::Outcome::Kind::rejected:
        break;
    }
    co_return json(http::status::bad_request, v, outcome.text);
  }

  asio::awaitable<Response> handle(const Request& req) {
    const unsigned v = req.version();
    // DNS rebinding: a page of another site that resolves its own name to
    // 127.0.0.1 still sends its own name as Host.
    auto host_field = req.find(http::field::host);
    if (host_field == req.end() || host_field->value() != host)
      co_return text(http::status::forbidden, v, "wrong host");
    auto origin_field = req.find(http::field::origin);
    if (origin_field != req.end() && origin_field->value() != origin)
      co_return text(http::status::forbidden, v, "foreign origin");

    const std::string_view target = req.target();
    constexpr std::string_view kIpc = "/ipc/";
    if (target.substr(0, kIpc.size()) == kIpc) co_return co_await ipc(req, target.substr(kIpc.size()));
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = text(http::status::method_not_allowed, v, "method not allowed");
      res.set(http::field::allow, "GET, HEAD");
      co_return res;
    }
    co_return asset(req);
  }

  asio::awaitable<void> serve(std::list<Connection>::iterator self) {
    struct Unlist {
      std::list<Connection>& open;
      std::list<Connection>::iterator self;
      ~Unlist() { open.erase(self); }
    } unlist{open, self};
    beast::tcp_stream& stream = self->stream;
    beast::flat_buffer buffer(kBufferLimit);
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.header_limit(kHeaderLimit);
      mark_reading(self, true);
      if (buffer.size() == 0) {
        // A connection that says nothing is let go soon.
        stream.expires_after(options.first_byte_limit);
        auto [first_ec, got] = co_await stream.async_read_some(buffer.prepare(kHeaderLimit), kTuple);
        if (first_ec) break;
        buffer.commit(got);
      }
      stream.expires_after(options.io_limit);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      (void)n;
      mark_reading(self, false);
      if (ec == http::error::body_limit) {
        auto res = json(http::status::payload_too_large, 11, "the body is over 64 KiB");
        res.keep_alive(false);
        res.prepare_payload();
        stream.expires_after(options.io_limit);
        co_await http::async_write(stream, res, kTuple);
        break;
      }
      if (ec) break;  // end of stream, time limit, malformed request
      Request req = parser.release();
      Response res = co_await handle(req);
      res.keep_alive(req.keep_alive());
      const bool head = req.method() == http::verb::head;
      res.prepare_payload();
      if (head) res.body().clear();
      stream.expires_after(options.io_limit);
      auto [wec, wn] = head ? co_await write_header(stream, res) : co_await http::async_write(stream, res, kTuple);
      (void)wn;
      if (wec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  static asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write_header(beast::tcp_stream& stream,
                                                                                         Response& res) {
    http::response_serializer<http::string_body> sr{res};
    co_return co_await http::async_write_header(stream, sr, kTuple);
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) {
        if (closed || ec == asio::error::operation_aborted) co_return;
        continue;  // a transient accept error (for example, out of descriptors)
      }
      if (open.size() >= options.max_connections && !drop_oldest_reading()) continue;  // closed here
      auto listed = open.emplace(open.end(), std::move(socket));
      // Owned by the shell's io_context; the handler keeps the state alive.
      asio::co_spawn(acceptor.get_executor(), self->serve(listed), [self](std::exception_ptr fault) {
        if (fault) core::report_task_fault(fault);
      });
    }
  }
};

Bridge::Bridge(asio::io_context& io, core::Dispatcher& dispatcher, BridgeOptions options)
    : state_(std::make_shared<State>(io, dispatcher, std::move(options))) {
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), state_->options.port);
  state_->acceptor.open(at.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  state_->host = "127.0.0.1:" + std::to_string(state_->port);
  state_->origin = "http://" + state_->host;
  // Owned by the shell's io_context; ends when the acceptor closes.
  asio::co_spawn(io, state_->accept_loop(), [](std::exception_ptr fault) {
    if (fault) core::report_task_fault(fault);
  });
}

// Runs on the shell's thread (or after its io_context stopped), like every
// other use of the acceptor.
Bridge::~Bridge() {
  state_->closed = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t Bridge::port() const { return state_->port; }

std::string Bridge::panel_url() const { return state_->origin + "/#token=" + state_->options.token; }

}  // namespace shell
