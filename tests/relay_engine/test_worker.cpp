// The destination worker's decisions (issue texts, backoff, application name,
// rate) and its loop against a destination that was never stored.
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "core/task_set.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/publisher.hpp"
#include "relay_engine/worker.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

using namespace std::chrono_literals;
using relay_engine::Backoff;

TEST(IssueText, ByAttemptResult) {
  const std::vector<std::pair<core::Status, std::string>> table = {
      {core::fail("TIMEOUT"), "Sin video de OBS"},
      {core::fail("REJECT"), "Destino rechazado"},
      {core::fail("PIPE"), "Revisa H.264, AAC y FFmpeg"},
      {core::fail("EMPTY"), "Comprueba servidor y clave"},
      {core::fail("TLS"), "Comprueba servidor y clave"},
      {core::fail("timeout"), "Comprueba servidor y clave"},
      {core::fail("HANDSHAKE"), "Comprueba servidor y clave"},
      {core::fail("PUBLISH"), "Comprueba servidor y clave"},
      {core::fail("WRITE"), "Comprueba servidor y clave"},
      {core::Status{}, "Comprueba servidor y clave"},
  };
  for (const auto& [result, text] : table) EXPECT_EQ(relay_engine::issue_text(result), text);
}

TEST(Backoff, DoublesToThirtyTwoAndRestartsAfterALongAttempt) {
  Backoff b;
  std::vector<unsigned> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(b.after_attempt(0));
  EXPECT_EQ(waits, (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 32, 32}));
  EXPECT_EQ(b.after_attempt(31), 1u);
  EXPECT_EQ(b.after_attempt(30), 2u);
  EXPECT_EQ(b.after_attempt(30), 4u);
  b.reset();
  EXPECT_EQ(b.after_attempt(0), 1u);
}

TEST(ApplicationName, StripsEverySlash) {
  EXPECT_EQ(relay_engine::application_name("/live2"), "live2");
  EXPECT_EQ(relay_engine::application_name("/app/x/"), "app/x");
  EXPECT_EQ(relay_engine::application_name("///live//"), "live");
  EXPECT_EQ(relay_engine::application_name("/"), "");
}

TEST(Rate, KilobitsPerSecondTruncated) {
  EXPECT_EQ(relay_engine::kilobits_per_second(900000, 1.5), 4800u);
  EXPECT_EQ(relay_engine::kilobits_per_second(1000, 1.0), 8u);
  EXPECT_EQ(relay_engine::kilobits_per_second(1999, 1.0), 15u);  // 15.992
  EXPECT_EQ(relay_engine::kilobits_per_second(0, 1.0), 0u);
}

// The `at` times of every distinct "Reconectando" report of entry `index`.
class PortLog {
 public:
  explicit PortLog(const core::Context& context) : context_(context) {}

  void poll(unsigned index) {
    auto doc = context_.STATE.snapshot();
    const auto& entry = doc["ports"][std::to_string(index)];
    if (!entry.is_object()) return;
    const auto at = entry.value("at", std::uint64_t{0});
    const auto state = entry.value("state", std::string{});
    // A report is its time and its text: two reports may share a millisecond.
    if (!seen_.empty() && seen_.back().first == at && seen_.back().second == state) return;
    seen_.emplace_back(at, state);
    if (state == "Reconectando") waits_.push_back(entry.value("retryAt", std::uint64_t{0}) - at);
  }
  // For each "Reconectando" report, how long it announced the wait to be.
  const std::vector<std::uint64_t>& announced_waits() const { return waits_; }
  std::vector<std::uint64_t> times(const std::string& state) const {
    std::vector<std::uint64_t> out;
    for (auto& [at, s] : seen_) if (s == state) out.push_back(at);
    return out;
  }

 private:
  const core::Context& context_;
  std::vector<std::pair<std::uint64_t, std::string>> seen_;
  std::vector<std::uint64_t> waits_;
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { vault::install(std::make_shared<vault::MemoryStore>()); }

  core::Json status() const { return context_.STATE.snapshot(); }

  // A fresh plan and document per test; it outlives the runtime's tasks.
  core::Context context_;
  core::Runtime runtime_{2};
};

TEST_F(WorkerTest, UnstoredDestinationRetriesAfterOneTwoFourSeconds) {
  auto bus = relay_engine::FrameBus::create();
  auto cache = std::make_shared<relay_engine::HeaderCache>();
  PortLog log(context_);
  {
    core::TaskSet workers(runtime_.executor());
    workers.spawn(relay_engine::worker(context_, bus, cache, 3));
    const auto paused_by = std::chrono::steady_clock::now() + 3s;
    while (status()["ports"]["3"]["state"] != "En pausa" &&
           std::chrono::steady_clock::now() < paused_by) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(status()["ports"]["3"]["state"], "En pausa");

    core::Modes modes{};
    modes[3] = 1;
    context_.PLAN.replace(modes);
    const auto until = std::chrono::steady_clock::now() + 7500ms;
    while (std::chrono::steady_clock::now() < until) {
      log.poll(3);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(status()["issue3"], "Comprueba servidor y clave");

    // A mode change during the wait starts the next attempt at once.
    auto before = log.times("Reconectando").size();
    modes[3] = 3;
    context_.PLAN.replace(modes);
    const auto deadline = std::chrono::steady_clock::now() + 900ms;
    while (log.times("Reconectando").size() == before && std::chrono::steady_clock::now() < deadline) {
      log.poll(3);
      std::this_thread::sleep_for(5ms);
    }
    // Well before the pending 8 s backoff step would have ended.
    EXPECT_EQ(log.times("Reconectando").size(), before + 1);
    workers.cancel();
  }
  auto times = log.times("Reconectando");
  ASSERT_GE(times.size(), 4u);
  const std::uint64_t expected[] = {1000, 2000, 4000};
  ASSERT_GE(log.announced_waits().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log.announced_waits()[i], expected[i]) << i;  // the panel's "Nuevo intento en N s"
    auto gap = times[i + 1] - times[i];
    EXPECT_GE(gap, expected[i]) << i;
    EXPECT_LE(gap, expected[i] + 600) << i;  // slack for a loaded machine, still far from doubling
  }
}

}  // namespace
