// A one-off message reaches the channel's next receive whatever happened to
// the receives before it, a cancelled one above all.
#include "core/hand_over.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;

// What happened on the channel before the message is handed over.
enum class Before { nothing, cancelled_receive, pending_receive };

struct Case {
  const char* name;
  Before before;
};

// Each case issues one receive that should get the 7, either before or after the hand-over.
TEST(HandOver, TheNextReceiveGetsTheMessage) {
  const Case cases[] = {
      {"no receive yet", Before::nothing},
      {"a receive was cancelled", Before::cancelled_receive},
      {"a receive is waiting", Before::pending_receive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    // One buffered slot lets a message stay in the channel until a later receive asks for it.
    Channel channel(io.get_executor(), 1);
    std::optional<boost::system::error_code> first;
    std::optional<int> got;
    auto receive = [&] {
      channel.async_receive([&](boost::system::error_code ec, int value) {
        if (!ec) got = value;
      });
    };
    asio::cancellation_signal stop;
    if (c.before == Before::cancelled_receive) {
      channel.async_receive(asio::bind_cancellation_slot(
          stop.slot(), [&](boost::system::error_code ec, int) { first = ec; }));
      // Polling lets handlers run without blocking; the emit only requests the cancellation, and
      // the second poll runs the handler that stores its error in `first`.
      io.poll();
      stop.emit(asio::cancellation_type::terminal);
      io.poll();
      ASSERT_TRUE(first && *first);  // ended by the cancellation
    }
    if (c.before == Before::pending_receive) receive();
    core::hand_over(channel, 7);
    io.poll();
    if (c.before != Before::pending_receive) receive();
    // A poll that ran out of work leaves the context stopped, and the last receive would never
    // complete without this restart.
    io.restart();
    io.poll();
    // An empty optional does not equal 7, so a lost message fails here too.
    EXPECT_EQ(got, 7);
  }
}

}  // namespace
