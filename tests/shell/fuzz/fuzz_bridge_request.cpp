// libFuzzer target: the bridge's request handling without sockets. The bytes
// go through a Beast request parser with the bridge's own limits, exactly as
// the connection loop reads them (in reads of any size, several requests per
// connection), and every complete request through the bridge's checks and
// routing (Host, Origin, token, command name, JSON arguments, assets) to the
// dispatcher with placeholder handlers; the response is then serialised.
#include <cstring>
#include <sstream>

#include "fuzz/split_reads.hpp"
// The request handling lives in the bridge's own translation unit.
#include "shell/bridge.cpp"  // NOLINT(bugprone-suspicious-include)

namespace shell {
namespace {

constexpr std::string_view kToken = "fuzz-token-0123456789abcdef";

struct Harness {
  core::Context context;
  asio::io_context io;
  core::Dispatcher dispatcher{core::placeholder_handlers(), io.get_executor(), context};
  std::shared_ptr<Bridge::State> state;

  Harness() {
    BridgeOptions o;
    o.token = std::string(kToken);
    state = std::make_shared<Bridge::State>(io, dispatcher, o);
    state->port = 8080;
    state->host = "127.0.0.1:8080";
    state->origin = "http://127.0.0.1:8080";
  }

  void answer(Request req) {
    io.restart();
    asio::co_spawn(
        io,
        [](std::shared_ptr<Bridge::State> s, Request r) -> asio::awaitable<void> {
          Response res = co_await s->handle(r);
          res.keep_alive(r.keep_alive());
          res.prepare_payload();
          std::ostringstream out;
          out << res;
        }(state, std::move(req)),
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.run();
  }
};

void fuzz_connection(const std::uint8_t* bytes, std::size_t size) {
  static Harness harness;
  fuzz::Input in;
  if (!fuzz::split(bytes, size, in)) return;
  beast::flat_buffer buffer;
  auto parser = std::make_unique<http::request_parser<http::string_body>>();
  auto fresh = [&] {
    parser = std::make_unique<http::request_parser<http::string_body>>();
    parser->body_limit(kBodyLimit);
    parser->header_limit(kHeaderLimit);
  };
  fresh();
  bool open = true;
  fuzz::in_reads(in.data, in.step, [&](auto part) {
    auto room = buffer.prepare(part.size());
    std::memcpy(room.data(), part.data(), part.size());
    buffer.commit(part.size());
    while (open && buffer.size() > 0) {
      boost::system::error_code ec;
      const std::size_t used = parser->put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return open = false;  // the connection ends (413 or a malformed request)
      if (!parser->is_done()) continue;
      harness.answer(parser->release());
      fresh();
    }
    return open;
  });
}

}  // namespace
}  // namespace shell

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  shell::fuzz_connection(bytes, size);
  return 0;
}
