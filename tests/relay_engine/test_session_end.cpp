// The application torn down in the middle of a broadcast, as a closed window
// or SIGTERM does it: the listener's task set is shut down and the runtime
// drained within the window's limit while an OBS session relays to live
// destinations. Everything the session ran (its thread, workers, FFmpeg
// children) must have ended by then, and the runtime must then go without
// destroying a task mid-flight. Runs in a private network namespace.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "core/task_set.hpp"
#include "ingest_listener.hpp"
#include "obs_standin.hpp"
#include "platforms/destinations.hpp"
#include "rtmp_destinations.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using Clock = std::chrono::steady_clock;

const std::string local_key = "00112233445566778899aabbccddeeff";

std::string destination_key(unsigned i) {
  return "end" + std::to_string(i) + "-9f8e7d6c";
}

bool live(const Json& doc, unsigned count) {
  auto ports = doc.find("ports");
  if (ports == doc.end() || !ports->is_object()) return false;
  for (unsigned i = 0; i < count; ++i) {
    auto e = ports->find(std::to_string(i));
    if (e == ports->end() || !e->is_object() || e->value("state", "") != "En directo") return false;
  }
  return true;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::set<pid_t> relay_ffmpegs(pid_t except) {
  std::set<pid_t> out;
  for (auto pid : test_support::children_named("ffmpeg"))
    if (pid != except) out.insert(pid);
  return out;
}

// The application's bounded shutdown: the background set first, then
// whatever its cancellations left finishing. True when the runtime went quiet.
bool shut_down(core::Runtime& runtime, core::TaskSet& background, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  std::promise<void> done;
  auto finished = done.get_future();
  auto wait = [](core::TaskSet& tasks, std::promise<void>& p) -> core::Task<void> {
    co_await tasks.shutdown();
    p.set_value();
  };
  asio::co_spawn(runtime.executor(), wait(background, done), [](std::exception_ptr) {});
  finished.wait_until(until);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return runtime.drain(std::max(left, 0ms));
}

class SessionEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("relaydeck-end-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    destinations_ = new test_support::RtmpDestinations(*dir_ / "nginx");
    vault::install(std::make_shared<vault::MemoryStore>());
    for (unsigned i = 0; i < 8; ++i) {
      Json record = Json::array({test_support::RtmpDestinations::url(i), destination_key(i)});
      ASSERT_TRUE(vault::save(std::string(platforms::kDestinationTable[i].record), record.dump()));
    }
  }

  static void TearDownTestSuite() {
    delete destinations_;
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete dir_;
  }

  static fs::path* dir_;
  static test_support::RtmpDestinations* destinations_;
};

fs::path* SessionEnd::dir_ = nullptr;
test_support::RtmpDestinations* SessionEnd::destinations_ = nullptr;

// Live to four destinations (copies and a mono re-encode), then the whole
// application is shut down: within the window's 1.5 s the runtime is quiet,
// no FFmpeg of the relay is left and the session's thread is gone.
TEST_F(SessionEnd, ShutdownWhileLiveEndsEverythingWithinTheWindowsLimit) {
  // Outlives every round's runtime and what ran on it.
  core::Context context;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    context.STATE.set("armed", true);
    core::Modes modes{};
    modes[0] = 1;
    modes[1] = 1;
    modes[2] = 3;
    modes[3] = 1;
    context.PLAN.replace(modes);

    auto runtime = std::make_unique<core::Runtime>(2);
    auto background = std::make_unique<core::TaskSet>(runtime->executor());
    // On a strand of its own, as the listener is; it goes before its runtime.
    std::optional<asio::ip::tcp::acceptor> acceptor;
    acceptor.emplace(asio::make_strand(runtime->executor()),
                     asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 1935));
    background->spawn(test_support::serve_ingest(context, *acceptor, local_key));

    test_support::ObsStandIn obs;
    auto publisher = obs.start(1935, local_key, *dir_ / "obs.progress", *dir_ / "obs.log");
    ASSERT_TRUE(eventually([&] { return live(context.STATE.snapshot(), 4); }, 30s))
        << context.STATE.snapshot().dump();
    const auto relaying = relay_ffmpegs(publisher.pid());
    ASSERT_GE(relaying.size(), 4u);

    const auto asked = Clock::now();
    const bool quiet = shut_down(*runtime, *background, 1500ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    ASSERT_TRUE(quiet) << "a task was still running " << took.count()
                       << " ms after the shutdown began";
    EXPECT_LT(took.count(), 1500);
    RecordProperty("shutdown_ms", static_cast<int>(took.count()));
    for (pid_t p : relaying) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(p))) << p;

    // Nothing may be left for the runtime's end to destroy half-way.
    background.reset();
    runtime->stop();
    acceptor.reset();  // no thread runs any more
    runtime.reset();
    publisher.stop(SIGKILL);
    context.PLAN.replace(core::Modes{});
    context.STATE.set("armed", false);
    context.STATE.set("input", false);
    context.STATE.set("ports", Json::object());
  }
}

}  // namespace
