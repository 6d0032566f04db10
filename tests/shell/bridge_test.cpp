// The browser bridge over real loopback HTTP, with recording fake handlers:
// each refusal must come before any handler runs and change no state.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "core/signal.hpp"
#include "core/status.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/token.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using core::Json;
using namespace std::chrono_literals;

// Atomic because the handlers run on other threads while the test thread reads the counts.
struct Calls {
  std::atomic<int> configure{0}, plan{0}, portal{0};
};

// Replaces three handlers and keeps the placeholders for the rest. The lambdas hold references, so
// `calls` and `context` must outlive every handler that may still run.
core::Handlers recording(Calls& calls, core::Context& context) {
  auto h = core::placeholder_handlers();
  h.configure = [&calls, &context](core::ConfigureArgs a) -> core::Task<core::Answer> {
    ++calls.configure;
    // Leaves a mark in the status document, so a configure that ran by mistake shows up in the
    // snapshot as well as in the counter.
    context.STATE.set("configured", a.i);
    co_return Json(nullptr);
  };
  h.plan = [&calls](core::PlanArgs) -> core::Task<core::Answer> {
    ++calls.plan;
    co_return core::fail("STALE");
  };
  h.portal = [&calls](core::PortalArgs) -> core::Answer {
    ++calls.portal;
    return core::fail("BROWSER");
  };
  return h;
}

// Tells handler codes from the bridge's own wording: "STALE" passes, while an empty string or any
// text with a space or a lower-case letter does not.
bool looks_like_code(const std::string& s) {
  return !s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") == std::string::npos;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::BridgeOptions o;
    o.token = shell::make_token();
    // A short limit, so that the test of a stalled request ends quickly.
    o.io_limit = 1500ms;
    token_ = o.token;
    bridge_ = std::make_unique<shell::Bridge>(io_, dispatcher_, o);
    // The port is known once the bridge is constructed, and the Host header must carry it.
    host_ = "127.0.0.1:" + std::to_string(bridge_->port());
    thread_ = std::thread([this] { io_.run(); });
    // Taken before any request is sent, as the baseline for expect_nothing_ran().
    before_ = context_.STATE.snapshot();
  }
  void TearDown() override {
    // Stopping the loop lets run() return; without it the join could wait forever on a bridge that
    // is still accepting. The thread must be joined here, since destroying a joinable std::thread
    // ends the process.
    io_.stop();
    thread_.join();
  }

  // Sends raw bytes; the parsed response (status unknown when the server closed).
  http::response<http::string_body> raw(const std::string& bytes) {
    // The client has its own context and uses only blocking calls, so nothing has to run this loop
    // and the bridge's loop is not involved.
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
    asio::write(s, asio::buffer(bytes));
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(s, buf, res, ec);
    // Overwrites even a status that was already parsed, so a response cut off halfway is not taken
    // for a complete one.
    if (ec) res.result(http::status::unknown);
    return res;
  }

  http::response<http::string_body> post(const std::string& command, const std::string& body,
                                         const std::string& extra = "", std::string host = "") {
    // An empty host stands for the bridge's real one. `extra` is inserted between complete header
    // lines, so it must be empty or end with its own CRLF.
    if (host.empty()) host = host_;
    return raw("POST /ipc/" + command + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token_ +
               "\r\nContent-Type: application/json\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body);
  }

  void expect_nothing_ran() {
    EXPECT_EQ(calls_.configure, 0);
    EXPECT_EQ(calls_.plan, 0);
    EXPECT_EQ(calls_.portal, 0);
    auto now = context_.STATE.snapshot();
    // Works on a copy, so before_ stays whole. The two keys erased below are left out of the
    // comparison; a difference anywhere else counts as a change.
    auto was = before_;
    for (auto* d : {&now, &was}) {
      d->erase("now");
      d->erase("stalled");
    }
    EXPECT_EQ(now, was);
  }

  // The test's own status document; it outlives the runtime's tasks.
  core::Context context_;
  // Members are destroyed in reverse order: the bridge goes before its loop, then the dispatcher,
  // the counters, the runtime and last the context. Keep this order when adding members, because
  // the later ones hold references to the earlier ones.
  core::Runtime rt_{2};
  Calls calls_;
  core::Dispatcher dispatcher_{recording(calls_, context_), rt_.executor(), context_};
  asio::io_context io_;
  std::unique_ptr<shell::Bridge> bridge_;
  std::thread thread_;
  std::string token_, host_;
  Json before_;
};

// A complete, valid argument set, so that in the refusal tests the header or path under test is
// the only reason to refuse.
const char* kConfigure = R"({"i":3,"url":"rtmps://x.example/app","key":"k"})";

TEST_F(BridgeTest, TokenIsFreshUnpaddedBase64Url) {
  const auto a = shell::make_token(), b = shell::make_token();
  // 43 is the length of 32 bytes in base64 without padding: 256 bits / 6 bits per character,
  // rounded up.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // The token sits in the URL fragment, which browsers do not send to the server, so it stays out
  // of the page request itself.
  EXPECT_EQ(bridge_->panel_url(), "http://" + host_ + "/#token=" + token_);
}

TEST_F(BridgeTest, AuthorisedCommandsAnswerJson) {
  auto ok = post("configure", kConfigure);
  EXPECT_EQ(ok.result(), http::status::ok);
  EXPECT_EQ(ok[http::field::content_type], "application/json; charset=utf-8");
  // The handler's null answer arrives as the JSON text null, not as an empty body.
  EXPECT_EQ(Json::parse(ok.body()), nullptr);
  EXPECT_EQ(calls_.configure, 1);

  // The arguments are valid, so the request reaches the handler; its failure code comes back as a
  // JSON string with status 400.
  auto code = post("plan", R"({"modes":[1,0,0,0,0,0,0,0],"action":"start","single":false})");
  EXPECT_EQ(code.result(), http::status::bad_request);
  EXPECT_EQ(Json::parse(code.body()), "STALE");

  // A command without arguments accepts an empty body as well as the empty object sent further
  // down.
  auto status = post("status", "");
  EXPECT_EQ(status.result(), http::status::ok);
  EXPECT_TRUE(Json::parse(status.body()).contains("now"));

  // An Origin header is allowed when it names the bridge's own address, scheme and port included.
  auto same_origin = post("status", "{}", "Origin: http://" + host_ + "\r\n");
  EXPECT_EQ(same_origin.result(), http::status::ok);
}

TEST_F(BridgeTest, WrongOrMissingTokenIsRefusedAndRunsNothing) {
  // Same length as the real token and different only in the last character, so a check of length
  // or prefix alone would let it through. Choosing B when the token ends in A makes sure that the
  // two differ.
  const std::string wrong = token_.substr(0, 42) + (token_.back() == 'A' ? "B" : "A");
  // In order: no header, a wrong token, an empty token, the wrong scheme, one character too many,
  // and the token without a scheme. Host and body are valid in each case.
  for (const std::string& auth : std::vector<std::string>{"", "Authorization: Bearer " + wrong + "\r\n", "Authorization: Bearer \r\n",
                                 "Authorization: Basic " + token_ + "\r\n", "Authorization: Bearer " + token_ + "x\r\n",
                                 "Authorization: " + token_ + "\r\n"}) {
    SCOPED_TRACE(auth);
    auto res = raw("POST /ipc/configure HTTP/1.1\r\nHost: " + host_ + "\r\n" + auth + "Content-Length: " +
                   std::to_string(std::strlen(kConfigure)) + "\r\nConnection: close\r\n\r\n" + kConfigure);
    EXPECT_EQ(res.result(), http::status::unauthorized);
    // The refusal must be a JSON string that cannot be mistaken for a code returned by a handler.
    EXPECT_FALSE(looks_like_code(Json::parse(res.body()).get<std::string>()));
  }
  expect_nothing_ran();
}

TEST_F(BridgeTest, WrongHostIsRefused) {
  const auto port = std::to_string(bridge_->port());
  // Other names for loopback are refused too, so the match is on the exact address and port. The
  // entry with text after the port would pass a check that compared only the beginning.
  for (const std::string& host : std::vector<std::string>{"localhost:" + port, "127.0.0.1", "evil.example:" + port, "127.0.0.1:1",
                                 "127.0.0.1:" + port + ".evil.example", "[::1]:" + port}) {
    SCOPED_TRACE(host);
    // post() sends the right token, which shows that a valid token does not make up for a wrong
    // host. The plain page request below is held to the same rule.
    EXPECT_EQ(post("configure", kConfigure, "", host).result(), http::status::forbidden);
    EXPECT_EQ(raw("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n").result(),
              http::status::forbidden);
  }
  // HTTP/1.0 is used because that version permits a request without a Host header.
  EXPECT_EQ(raw("POST /ipc/status HTTP/1.0\r\nAuthorization: Bearer " + token_ + "\r\n\r\n").result(),
            http::status::forbidden);  // no Host at all
  expect_nothing_ran();
}

TEST_F(BridgeTest, ForeignOriginIsRefused) {
  // The last entry differs from the accepted origin only in its scheme, and the one before it only
  // by the missing port. "null" is what browsers send for an opaque origin, such as a sandboxed
  // frame.
  for (const std::string& origin : std::vector<std::string>{"https://evil.example", "http://localhost:" + std::to_string(bridge_->port()),
                                   "null", "http://127.0.0.1", "https://" + host_}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(post("configure", kConfigure, "Origin: " + origin + "\r\n").result(), http::status::forbidden);
  }
  expect_nothing_ran();
}

TEST_F(BridgeTest, OversizedBodyIsRefused) {
  // Well-formed JSON with all three fields, so only its size can be the cause: 65536 letters plus
  // 26 characters around them make 65562 bytes.
  const std::string big = "{\"i\":3,\"url\":\"" + std::string(64 * 1024, 'a') + "\",\"key\":\"k\"}";
  EXPECT_EQ(post("configure", big).result(), http::status::payload_too_large);
  // The same without announcing the length.
  std::string chunked = "POST /ipc/configure HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + token_ +
                        "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // 65562 bytes split into eight chunks of 8192 and a last one of 26. With no length announced,
  // the limit has to be applied while the body is being read.
  for (std::size_t off = 0; off < big.size(); off += 8192) {
    const auto part = big.substr(off, 8192);
    char size[16];
    // Chunk sizes are written in hexadecimal: 8192 becomes 2000 and the final 26 becomes 1a.
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    chunked += size + part + "\r\n";
  }
  // The zero-sized chunk ends the body, so the request is complete and is not refused for being
  // cut short.
  chunked += "0\r\n\r\n";
  EXPECT_EQ(raw(chunked).result(), http::status::payload_too_large);
  expect_nothing_ran();
}

TEST_F(BridgeTest, UnknownCommandAndBadArgumentsAreTheBridgesOwnTexts) {
  // Names must match exactly, case included, with no extra path or query. The argument cases cover
  // a missing key, a negative index, seven modes where eight are needed, a mode of 256, which no
  // longer fits in a byte, and bodies that are not a JSON object.
  struct Case {
    const char* command;
    const char* body;
    http::status status;
  } cases[] = {
      {"launch", "{}", http::status::not_found},
      {"Status", "{}", http::status::not_found},
      {"configure/x", kConfigure, http::status::not_found},
      {"configure?i=1", kConfigure, http::status::not_found},
      {"configure", R"({"i":3,"url":"x"})", http::status::bad_request},
      {"configure", R"({"i":-1,"url":"x","key":"k"})", http::status::bad_request},
      {"plan", R"({"modes":[1,0,0,0,0,0,0],"action":"start","single":false})", http::status::bad_request},
      {"plan", R"({"modes":[1,0,0,0,0,0,0,256],"action":"start","single":false})", http::status::bad_request},
      {"configure", "{not json", http::status::bad_request},
      {"configure", "[1,2]", http::status::bad_request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto res = post(c.command, c.body);
    EXPECT_EQ(res.result(), c.status);
    // With exceptions off, a body that is not JSON parses to a discarded value, so the assertion
    // below reports it instead of a throw ending the test.
    auto text = Json::parse(res.body(), nullptr, false);
    ASSERT_TRUE(text.is_string());
    EXPECT_FALSE(looks_like_code(text.get<std::string>())) << text;
  }
  // The command, host and token are all valid, which leaves the method as the only reason for
  // refusal.
  auto get = raw("GET /ipc/status HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + token_ +
                 "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(get.result(), http::status::method_not_allowed);
  expect_nothing_ran();
}

TEST_F(BridgeTest, PanelIsServedWithItsPolicy) {
  // Sent without a token: the page has to load before its script can read the token from the
  // fragment.
  auto page = raw("GET / HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(page.body().find("VARNEK RELAYDECK"), std::string::npos);
  const std::string csp(page["Content-Security-Policy"]);
  for (const char* part : {"default-src 'self'", "connect-src 'self' ipc: http://ipc.localhost https:",
                           "style-src 'self' 'unsafe-inline'", "img-src 'self'", "script-src 'self'",
                           "frame-src 'none'"})
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  // The request named no accepted encoding, so the page must arrive uncompressed.
  EXPECT_TRUE(page[http::field::content_encoding].empty());

  // Each asset is fetched twice, plain and with Brotli accepted, and both must give the same
  // bytes.
  for (const auto& asset : shell::embedded_assets()) {
    SCOPED_TRACE(asset.path);
    auto plain = raw("GET " + std::string(asset.path) + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(plain.result(), http::status::ok);
    EXPECT_EQ(plain[http::field::content_type], shell::mime_type(asset.path));
    EXPECT_EQ(plain.body().size(), asset.size);
    auto br = raw("GET " + std::string(asset.path) + " HTTP/1.1\r\nHost: " + host_ +
                  "\r\nAccept-Encoding: gzip, br\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(br[http::field::content_encoding], "br");
    std::string out(asset.size, '\0');
    // Passed in as the buffer's capacity and set to the decoded length. A result longer than the
    // asset fails to decode; a shorter one leaves zero bytes in `out`, which the comparison with
    // the plain body covers.
    std::size_t size = out.size();
    ASSERT_EQ(BrotliDecoderDecompress(br.body().size(), reinterpret_cast<const std::uint8_t*>(br.body().data()),
                                      &size, reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(out, plain.body());
  }
  EXPECT_EQ(raw("GET /nothing.js HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n").result(),
            http::status::not_found);
  // The path goes out exactly as written, whereas a browser would resolve the dots before sending.
  EXPECT_EQ(raw("GET /../etc/passwd HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n").result(),
            http::status::not_found);
  EXPECT_EQ(raw("DELETE / HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n").result(),
            http::status::method_not_allowed);
}

TEST_F(BridgeTest, StalledClientIsDroppedAfterTheLimit) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  // The blank line that ends the headers is left out, so the server goes on waiting for more.
  asio::write(s, asio::buffer("POST /ipc/status HTTP/1.1\r\nHost: " + host_ + "\r\n"));
  const auto t0 = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  s.read_some(asio::buffer(&byte, 1), ec);  // the server closes: end of file
  EXPECT_TRUE(ec);
  // SetUp set the limit to 1500 ms; 5 s leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  expect_nothing_ran();
}

}  // namespace

namespace {

// Connects to the bridge and sends nothing.
tcp::socket idle_connection(asio::io_context& io, unsigned short port) {
  tcp::socket s(io);
  // The socket stays tied to the caller's context, which therefore has to outlive it.
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  return s;
}

// Time until the server closes `s` (which sends nothing).
std::chrono::steady_clock::duration until_closed(tcp::socket& s) {
  // Blocks until the read fails, and counts an orderly close and a reset alike. A connection that
  // is already closed gives a time near zero.
  const auto t0 = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  s.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
  return std::chrono::steady_clock::now() - t0;
}

TEST_F(BridgeTest, IdleConnectionsCannotKeepThePanelOut) {
  asio::io_context io;
  std::vector<tcp::socket> idle;
  // Opened one after another, so front() is the oldest connection and back() the newest.
  for (int i = 0; i < 100; ++i) idle.push_back(idle_connection(io, bridge_->port()));
  // Well before the idle ones time out on their own.
  const auto t0 = std::chrono::steady_clock::now();
  auto status = post("status", "");
  EXPECT_EQ(status.result(), http::status::ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The oldest idle connection made room; the newest still waits for its request.
  EXPECT_LT(until_closed(idle.front()), 500ms);
  // Timed only after the front connection has been seen to close, so the newest has been open
  // longer than the measured span.
  EXPECT_GT(until_closed(idle.back()), 500ms);
}

TEST_F(BridgeTest, SilentConnectionIsClosedAfterTwoSeconds) {
  asio::io_context io;
  auto s = idle_connection(io, bridge_->port());
  const auto waited = until_closed(s);
  // The lower bound lies above the 1500 ms set in SetUp, so a connection that sends nothing runs
  // under a different limit from a request begun and left unfinished.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 3500ms);
}

// A chunk-size line that never ends is cut off by the read buffer's maximum,
// long before the time limit; nothing runs.
TEST_F(BridgeTest, EndlessChunkSizeLineFailsTheRead) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
  // The semicolon after the size opens a chunk extension, which runs to the next CRLF. The filler
  // contains none, so every byte that follows belongs to the same line.
  asio::write(s, asio::buffer("POST /ipc/configure HTTP/1.1\r\nHost: " + host_ +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n1;"));
  const std::string filler(64 * 1024, 'x');
  // Counts what the local socket accepted, which can exceed what the bridge read because of system
  // buffers. That is why the check is a loose 16 MiB and not an exact size; the loop itself gives
  // up at 64 MiB.
  std::size_t sent = 0;
  boost::system::error_code ec;
  while (!ec && sent < 64u * 1024 * 1024) sent += asio::write(s, asio::buffer(filler), ec);
  EXPECT_TRUE(ec) << "the bridge took " << sent << " bytes of one chunk-size line";
  EXPECT_LT(sent, 16u * 1024 * 1024);
  expect_nothing_ran();
}

// The shell ends (SIGTERM) while a command is still running: its loop is
// destroyed first, then the command answers from a runtime thread. The answer
// must reach nothing of the gone loop (the sanitizer build reports the touch
// of its freed memory; a plain build may crash or corrupt the heap).
TEST(BridgeShutdown, ACommandAnsweringAfterTheShellsLoopIsGoneTouchesNothingOfIt) {
  // Built by hand instead of with the fixture, because the test must destroy the bridge and the
  // loop while the runtime, context and dispatcher live on.
  core::Runtime rt(2);
  core::Signal release;
  std::atomic<bool> running{false};
  auto handlers = core::placeholder_handlers();
  // Reports that it has started, then stays suspended until the test fires the signal. It holds
  // references to locals of the test, so it must have finished before they go out of scope.
  handlers.plan = [&](core::PlanArgs) -> core::Task<core::Answer> {
    running = true;
    co_await release.wait();
    co_return core::fail("STALE");
  };
  core::Context context;
  core::Dispatcher dispatcher(handlers, rt.executor(), context);
  shell::BridgeOptions o;
  o.token = shell::make_token();
  // Held by pointer so that the loop and the bridge can be destroyed in the middle of the test.
  auto io = std::make_unique<asio::io_context>();
  auto bridge = std::make_unique<shell::Bridge>(*io, dispatcher, o);
  const auto port = bridge->port();
  std::thread loop([&] { io->run(); });

  asio::io_context client_io;
  tcp::socket client(client_io);
  client.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string body = R"({"modes":[0,0,0,0,0,0,0,0],"action":"stop","single":false})";
  asio::write(client, asio::buffer("POST /ipc/plan HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(port) + "\r\nAuthorization: Bearer " + o.token +
                                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body));
  // Waits up to 5 s for the handler to start. Stopping the loop earlier could end the test's
  // scenario before any command was running.
  for (int k = 0; k < 500 && !running; ++k) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(running);

  // As the headless shell ends: its loop stops, the bridge and the loop go.
  io->stop();
  // No thread may still be inside run() when the loop is destroyed, so the join comes before both
  // resets.
  loop.join();
  // The bridge refers to the loop, so it has to go first.
  bridge.reset();
  io.reset();
  // Only now may the command finish: both objects are gone, so its answer has nowhere to be
  // delivered.
  release.fire();
  // Waits for the command to end while the dispatcher, the context and the signal it uses still
  // exist.
  EXPECT_TRUE(rt.drain(10s)) << "the command did not end";
}

}  // namespace
