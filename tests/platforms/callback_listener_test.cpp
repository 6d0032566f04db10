// The loopback callback listener over real loopback sockets: the request line
// split at every byte, the 8192-byte cap, the per-connection and overall limits,
// connections read side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "loopback_socket.hpp"
#include "platforms/callback.hpp"
#include "platforms/callback_listener.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Made of base64url characters, so callback_line can put it in a query unescaped. The wait and the
// requests must use this same value, or the listener drops the connection.
const std::string kState = "Zm9vYmFyYmF6cXV4cXV1eGZvb2JhcmJhenF1eHF1dXg";

// One listener on a private loop thread, waiting until `limit` from now.
class Listener {
 public:
  // The port is read before the loop thread starts, so port() can be called as soon as
  // construction ends.
  explicit Listener(std::chrono::milliseconds limit) : acceptor_(make()) {
    port_ = acceptor_.local_endpoint().port();
    // Captures nothing and takes its values as parameters: a coroutine keeps its parameters in its
    // frame, but captures live in the lambda object, which is gone once the constructor returns.
    auto wait = [](Listener* self, Clock::time_point deadline) -> core::Task<void> {
      auto r = co_await platforms::wait_callback(self->acceptor_, kState, deadline);
      self->result_.set_value(r ? "code:" + *r : r.error());
    };
    // Spawned before the thread starts, since run() returns at once on a loop without work.
    asio::co_spawn(io_, wait(this, Clock::now() + limit), [](std::exception_ptr) {});
    thread_ = std::thread([this] { io_.run(); });
  }
  // The stop comes first so that a wait still pending does not hold the join until its deadline.
  ~Listener() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return port_; }
  // Blocks until the wait ends. Call it once per listener, and done_within only before it, because
  // get() uses up the future.
  std::string result() { return future_.get(); }
  bool done_within(std::chrono::milliseconds d) {
    return future_.wait_for(d) == std::future_status::ready;
  }

 private:
  // Port 0 lets the system pick a free port. A failed bind throws, as a constructor has no result
  // to return.
  asio::ip::tcp::acceptor make() {
    auto a = platforms::bind_callback(io_.get_executor(), 0);
    if (!a) throw std::runtime_error(a.error());
    return std::move(*a);
  }
  // The order of the members matters: make() needs io_ while acceptor_ is being initialised, and
  // future_ is taken from result_.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::promise<std::string> result_;
  std::future<std::string> future_ = result_.get_future();
  std::thread thread_;
};

using test_support::connect_to;

// Everything the listener writes back, then our end closed.
std::string read_to_end(int fd) {
  std::string out = test_support::read_to_end(fd);
  ::close(fd);
  return out;
}

// MSG_NOSIGNAL turns a connection closed by the listener into a failed assertion instead of a
// SIGPIPE that ends the process. The assertion leaves only this helper, not the test that called
// it.
void send_all(int fd, const std::string& s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// The code goes in as it stands, so it must already be fit for a query. No blank line follows,
// since the listener answers on the request line alone.
std::string callback_line(const std::string& code) {
  return "GET /?state=" + kState + "&code=" + code + " HTTP/1.1\r\n";
}

TEST(CallbackListener, RequestLineSplitAtEveryByte) {
  const std::string line = callback_line("4/0Abc") + "Host: 127.0.0.1\r\n\r\n";
  // The request line is 78 bytes of these 97. Cuts run 1, 8, 15 up to 92, so those at 78, 85 and
  // 92 deliver the whole line in the first piece.
  for (std::size_t split = 1; split < line.size(); split += 7) {
    SCOPED_TRACE(split);
    Listener listener(10s);
    int fd = connect_to(listener.port());
    send_all(fd, line.substr(0, split));
    // Gives the loop thread a chance to read the first piece alone; the outcome must be the same
    // if both arrive together.
    std::this_thread::yield();
    send_all(fd, line.substr(split));
    EXPECT_EQ(read_to_end(fd), platforms::kCallbackAnswer);
    EXPECT_EQ(listener.result(), "code:4/0Abc");
  }
}

TEST(CallbackListener, OneByteAtATime) {
  Listener listener(10s);
  int fd = connect_to(listener.port());
  // The line feed is the last byte sent, so nothing is written after the listener has a full line.
  for (char c : callback_line("x")) send_all(fd, std::string(1, c));
  EXPECT_EQ(read_to_end(fd), platforms::kCallbackAnswer);
  EXPECT_EQ(listener.result(), "code:x");
}

TEST(CallbackListener, TheLineMayFillTheWholeBufferButNotMore) {
  // The whole line with an empty code, 72 bytes, so a line of 8192 takes a code of 8120
  // characters. A total below 72 would wrap the unsigned subtraction.
  const std::string head = callback_line("");
  // A code long enough that the line ends exactly at byte 8192, then one byte later.
  auto sized = [&](std::size_t total) {
    return callback_line(std::string(total - head.size(), 'c'));
  };
  ASSERT_EQ(sized(platforms::kCallbackLineLimit).size(), platforms::kCallbackLineLimit);
  {
    Listener listener(10s);
    int fd = connect_to(listener.port());
    // The line feed is byte 8193, just past the cap. The same listener then takes the next
    // connection, so an oversized line costs its sender the connection but does not end the wait.
    send_all(fd, sized(platforms::kCallbackLineLimit + 1));
    EXPECT_EQ(read_to_end(fd), "");  // dropped unanswered
    int next = connect_to(listener.port());
    send_all(next, sized(platforms::kCallbackLineLimit));
    EXPECT_EQ(read_to_end(next), platforms::kCallbackAnswer);
    EXPECT_EQ(listener.result(),
              "code:" + std::string(platforms::kCallbackLineLimit - head.size(), 'c'));
  }
}

TEST(CallbackListener, MatchingStateWithoutCodeIsAnsweredAndDenied) {
  Listener listener(10s);
  int fd = connect_to(listener.port());
  send_all(fd, "GET /?error=access_denied&state=" + kState + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(fd), platforms::kCallbackAnswer);
  EXPECT_EQ(listener.result(), "DENIED");
}

TEST(CallbackListener, OverallDeadlineEndsTheWaitEvenDuringASilentConnection) {
  {
    Listener listener(300ms);
    EXPECT_EQ(listener.result(), "TIMEOUT");
  }
  {
    Listener listener(500ms);
    int fd = connect_to(listener.port());  // says nothing
    const auto began = Clock::now();
    EXPECT_EQ(listener.result(), "TIMEOUT");
    // The bound lies between the 500 ms overall limit and the 2 s limit of a connection, so it
    // tells which of them ended the wait.
    EXPECT_LT(Clock::now() - began, 1500ms);  // not the connection's 2 s
    ::close(fd);
  }
}

// Read side by side: a full house of idle connections neither queues the
// callback nor stays; one more drops the one that has been reading longest.
TEST(CallbackListener, ConnectionsAreReadSideBySideAndTheOldestDroppedWhenFull) {
  Listener listener(10s);
  std::vector<int> idle;
  for (std::size_t k = 0; k < platforms::kCallbackOpenLimit; ++k)
    idle.push_back(connect_to(listener.port()));
  int first = idle.front();
  const auto began = Clock::now();
  int extra = connect_to(listener.port());
  EXPECT_EQ(read_to_end(first), "");  // dropped at once, not after its 2 s
  EXPECT_LT(Clock::now() - began, 1s);
  // A closed connection would poll as readable, so 0 means still open. This has to be asked before
  // the next connect, which pushes out the oldest again.
  pollfd second{idle[1], POLLIN, 0};
  EXPECT_EQ(::poll(&second, 1, 0), 0);  // the others are still being read

  int fd = connect_to(listener.port());
  send_all(fd, callback_line("behind-a-crowd"));
  EXPECT_EQ(read_to_end(fd), platforms::kCallbackAnswer);
  EXPECT_EQ(listener.result(), "code:behind-a-crowd");
  EXPECT_LT(Clock::now() - began, 1s);
  // Starts at 1 because read_to_end has already closed the first descriptor.
  for (std::size_t k = 1; k < idle.size(); ++k)
    EXPECT_EQ(read_to_end(idle[k]), "");  // closed unanswered
  EXPECT_EQ(read_to_end(extra), "");
}

TEST(CallbackListener, ASilentConnectionIsDroppedAfterTwoSeconds) {
  // Far longer than 2 s, so the overall deadline cannot be what closes the silent connection.
  Listener listener(20s);
  int silent = connect_to(listener.port());
  const auto began = Clock::now();
  EXPECT_EQ(read_to_end(silent), "");
  const auto held = Clock::now() - began;
  // Slightly under 2 s, because the listener may start its count before `began` is taken.
  EXPECT_GE(held, 1900ms);
  EXPECT_LT(held, 3s);
  EXPECT_FALSE(listener.done_within(0ms));
  int fd = connect_to(listener.port());
  send_all(fd, callback_line("late"));
  EXPECT_EQ(read_to_end(fd), platforms::kCallbackAnswer);
  EXPECT_EQ(listener.result(), "code:late");
}

}  // namespace
