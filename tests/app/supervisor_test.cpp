// The supervisor inside the private network namespace (its own port 1935),
// with an in-memory credential store, a fake OBS monitor and a fake ingest.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "app/supervisor.hpp"
#include "core/context.hpp"
#include "core/signal.hpp"
#include "core/status.hpp"
#include "eventually.hpp"
#include "spawn_future.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// State shared by the test thread and the coroutines standing in for the monitor and the ingest.
// The counters are atomic and `keys` is guarded by `mutex` because both sides touch them while the
// supervisor runs; the plain flags are set before start().
struct Fakes {
  std::shared_ptr<vault::MemoryStore> store = std::make_shared<vault::MemoryStore>();
  bool vault_opens = true;
  std::atomic<int> monitors{0};
  std::atomic<int> served{0};
  std::atomic<int> finished{0};
  std::mutex mutex;
  std::vector<std::string> keys;
  bool hold = false;  // receive waits for `release`
  bool throws = false;
  std::shared_ptr<core::Signal> release = std::make_shared<core::Signal>();
};

// Parks on a timer far longer than a test, so whoever awaits it stays alive until its task is
// cancelled.
core::Task<void> forever() {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await t.async_wait(asio::use_awaitable);
}

// Counts before suspending, so `monitors` shows a start even though the coroutine does not finish
// by itself.
core::Task<void> fake_monitor(Fakes& f) {
  ++f.monitors;
  co_await forever();
}

// The key is stored before `served` goes up, so a test that has seen `served == 2` finds both
// keys. `finished` goes up before the throw, so it also counts connections that end in an
// exception.
core::Task<core::Status> fake_receive(core::Context& ctx, Fakes& f, tcp::socket socket,
                                      std::string key) {
  {
    // The block frees the lock before the co_await below; a mutex must not stay locked across a
    // suspension, which may resume on another thread.
    std::lock_guard l(f.mutex);
    f.keys.push_back(key);
  }
  ++f.served;
  // Leaves `input` and `ports` dirty on purpose: clearing them is left to the supervisor, which is
  // what the reset test looks for.
  ctx.STATE.set("input", true);
  ctx.STATE.edit([](core::Json& doc) { doc["ports"]["0"] = {{"state", "En directo"}}; });
  if (f.hold) co_await f.release->wait();
  socket.close();
  ++f.finished;
  if (f.throws) throw std::runtime_error("ingest fault");
  co_return core::fail("EOF");
}

// In order: open the store, run the monitor, receive from one publisher. A refused opening returns
// before install, so the fake store is not put in place.
app::SupervisorCalls calls_for(core::Context& ctx, Fakes& f) {
  return {[&f]() -> core::Status {
            if (!f.vault_opens) return core::fail("VAULT");
            vault::install(f.store);
            return {};
          },
          [&f]() { return fake_monitor(f); },
          [&ctx, &f](tcp::socket s, std::string key) {
            return fake_receive(ctx, f, std::move(s), std::move(key));
          }};
}

using test_support::eventually;
using test_support::spawn_future;

class Supervisor : public ::testing::Test {
 protected:
  // Also called by hand at the top of looped tests. Without it a "VAULT" fault left by one case
  // would satisfy the next case's wait at once.
  void SetUp() override {
    ctx_.STATE.edit([](core::Json& doc) {
      doc.erase("fault");
      doc["rtmp"] = false;
      doc["input"] = false;
      doc["armed"] = false;
      doc["signalLost"] = false;
      doc["ports"] = core::Json::object();
    });
  }
  void start(Fakes& f) { tasks_->spawn(app::supervise(ctx_, calls_for(ctx_, f))); }
  // Blocks until the shutdown has completed. Tests that start again put a new TaskSet in place
  // first.
  void stop() {
    spawn_future(rt_.executor(), tasks_->shutdown()).wait();
  }
  core::Json doc() { return ctx_.STATE.snapshot(); }
  bool rtmp() { return core::is_true(doc(), "rtmp"); }

  core::Context ctx_;  // before the runtime: it outlives every task
  core::Runtime rt_{2};
  // Declared last, so destroyed first, while the runtime and the context still exist.
  std::unique_ptr<core::TaskSet> tasks_ = std::make_unique<core::TaskSet>(rt_.executor());
};

// A connect succeeds once the kernel has queued it, before the supervisor accepts it, so tests
// wait on `served` or `finished` rather than on this call.
tcp::socket connect_local(asio::io_context& io) {
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), 1935});
  return s;
}

TEST_F(Supervisor, FirstRunCreatesTheKeyAndLaterRunsReuseIt) {
  Fakes f;
  start(f);
  ASSERT_TRUE(eventually([this] { return rtmp(); }));
  EXPECT_EQ(f.monitors, 1);
  auto stored = vault::get("local");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 32u);
  EXPECT_EQ(stored->find_first_not_of("0123456789abcdef"), std::string::npos);

  asio::io_context io;
  auto c = connect_local(io);
  ASSERT_TRUE(eventually([&] { return f.served == 1; }));
  stop();

  // A later run with the same store: the same key reaches the ingest.
  ctx_.STATE.set("rtmp", false);
  tasks_ = std::make_unique<core::TaskSet>(rt_.executor());
  start(f);
  ASSERT_TRUE(eventually([this] { return rtmp(); }));
  auto c2 = connect_local(io);
  ASSERT_TRUE(eventually([&] { return f.served == 2; }));
  std::lock_guard l(f.mutex);
  EXPECT_TRUE(f.keys == (std::vector<std::string>{*stored, *stored}));  // never printed: secrets
  EXPECT_FALSE(doc().contains("fault"));
}

TEST_F(Supervisor, TakenPortIsFault1935WhileTheMonitorRuns) {
  asio::io_context io;
  // Bound before start(), so the supervisor meets the port already in use.
  tcp::acceptor squatter(io, {asio::ip::make_address("127.0.0.1"), 1935});
  Fakes f;
  start(f);
  ASSERT_TRUE(eventually([this] { return doc().value("fault", "") == "1935"; }));
  EXPECT_FALSE(rtmp());
  EXPECT_EQ(f.monitors, 1);
  EXPECT_EQ(tasks_->size(), 1u);  // the supervisor, which keeps the monitor
}

TEST_F(Supervisor, UnusableStoreIsFaultVaultWithNothingStarted) {
  struct Case {
    const char* what;
    bool opens;
    // In the first case this is only a filler, since the opening fails before the store is used.
    // In the third, the read finds an empty store and the write of the new key fails.
    vault::MemoryStore::Op failing;
  } cases[] = {{"store cannot be opened", false, vault::MemoryStore::Op::remove},
               {"store cannot be read", true, vault::MemoryStore::Op::read},
               {"new key cannot be saved", true, vault::MemoryStore::Op::write}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Fakes f;
    f.vault_opens = c.opens;
    f.store->fail_all(c.failing, true);
    start(f);
    ASSERT_TRUE(eventually([this] { return doc().value("fault", "") == "VAULT"; }));
    // Waits for the supervisor itself to end, so the monitor count below is final.
    ASSERT_TRUE(eventually([&] { return tasks_->size() == 0; }));
    EXPECT_EQ(f.monitors, 0);
    EXPECT_FALSE(rtmp());
  }
}

TEST_F(Supervisor, ServesOnePublisherAtATime) {
  Fakes f;
  f.hold = true;
  start(f);
  ASSERT_TRUE(eventually([this] { return rtmp(); }));
  asio::io_context io;
  auto first = connect_local(io);
  ASSERT_TRUE(eventually([&] { return f.served == 1; }));
  auto second = connect_local(io);  // completes in the backlog
  // Time for a wrongly concurrent second receive to show itself; the first is still held.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.served, 1);
  f.release->fire();
  ASSERT_TRUE(eventually([&] { return f.served == 2; }));
}

TEST_F(Supervisor, ResetAfterEachConnection) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed);
    SetUp();
    Fakes f;
    start(f);
    ASSERT_TRUE(eventually([this] { return rtmp(); }));
    // Set before connecting, because the end of the connection decides `signalLost` from it: armed
    // true gives true, false gives false.
    ctx_.STATE.set("armed", armed);
    asio::io_context io;
    auto c = connect_local(io);
    ASSERT_TRUE(eventually([&] { return f.finished == 1; }));
    // `finished` rises before the supervisor cleans up, hence a second wait. As `input` was set
    // true before `finished` rose, a false seen here comes from the reset and not from SetUp.
    ASSERT_TRUE(eventually([this] { return !core::is_true(doc(), "input"); }));
    EXPECT_EQ(core::is_true(doc(), "signalLost"), armed);
    EXPECT_EQ(doc()["ports"], core::Json::object());
    stop();
    tasks_ = std::make_unique<core::TaskSet>(rt_.executor());
  }
}

// The panel may renew the local key while the listener runs: the next
// publisher is checked against the stored key, not the one read at start.
TEST_F(Supervisor, RenewedKeyHoldsFromTheNextConnection) {
  Fakes f;
  start(f);
  ASSERT_TRUE(eventually([this] { return rtmp(); }));
  const auto first = vault::get("local");
  ASSERT_TRUE(first.ok());
  asio::io_context io;
  auto a = connect_local(io);
  ASSERT_TRUE(eventually([&] { return f.finished == 1; }));
  const std::string renewed(32, 'b');
  ASSERT_TRUE(vault::save("local", renewed).ok());
  auto b = connect_local(io);
  // The second connection must be over before reads start failing, or its own key lookup could
  // fail too.
  ASSERT_TRUE(eventually([&] { return f.finished == 2; }));
  // A store that cannot be read keeps the key in hand.
  f.store->fail_all(vault::MemoryStore::Op::read, true);
  auto c = connect_local(io);
  ASSERT_TRUE(eventually([&] { return f.finished == 3; }));
  std::lock_guard l(f.mutex);
  ASSERT_EQ(f.keys.size(), 3u);
  EXPECT_TRUE(f.keys[0] == *first);
  EXPECT_TRUE(f.keys[1] == renewed);
  // The third read fails, so the expected key is the renewed one from the second connection, not
  // the one from start-up.
  EXPECT_TRUE(f.keys[2] == renewed);
}

TEST_F(Supervisor, FailingIngestStillResetsAndTheNextPublisherIsServed) {
  Fakes f;
  f.throws = true;
  start(f);
  ASSERT_TRUE(eventually([this] { return rtmp(); }));
  asio::io_context io;
  auto c1 = connect_local(io);
  ASSERT_TRUE(eventually([&] { return f.finished == 1; }));
  // Served only if the exception from the first ingest did not end the accept loop.
  auto c2 = connect_local(io);
  ASSERT_TRUE(eventually([&] { return f.served == 2; }));
  EXPECT_TRUE(rtmp());
}

}  // namespace
