// Cost of one status snapshot on a document as it looks during a broadcast:
// every top-level key present and eight live port entries with level fields.
#include <benchmark/benchmark.h>

#include "core/clock.hpp"
#include "core/status.hpp"

namespace {

void fill_live_document(core::StatusDocument& doc) {
  const auto now = core::clock_ms();
  doc.set("armed", true);
  doc.set("rtmp", true);
  doc.set("input", true);
  doc.set("since", now);
  doc.set("videoAt", now);
  doc.set("inRate", 6012.0);
  doc.set("inFps", 60.0);
  doc.set("signalLost", false);
  doc.set("obs", true);
  doc.set("live", true);
  doc.set("reconnecting", false);
  doc.set("cpu", 3.4166666666666665);
  doc.set("fps", 60.0000024);
  doc.set("total", 123456);
  doc.set("lost", 0);
  doc.set("rate", 6021);
  doc.set("transition", 2913371234u);
  core::Json ports = core::Json::object();
  for (int i = 0; i < 8; ++i) {
    doc.set("issue" + std::to_string(i), nullptr);
    ports[std::to_string(i)] = {{"state", "En directo"}, {"rate", 6100}, {"lost", 0},  {"at", now},
                                {"db", -6.02f},          {"levelAt", now}, {"audioAt", now}};
  }
  doc.set("ports", std::move(ports));
}

void BM_StatusSnapshot(benchmark::State& state) {
  core::StatusDocument doc;
  fill_live_document(doc);
  for (auto _ : state) {
    auto snap = doc.snapshot();
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_StatusSnapshot)->Unit(benchmark::kMicrosecond);

// The same with the snapshot serialised, as the bridge sends it to the page.
void BM_StatusSnapshotSerialised(benchmark::State& state) {
  core::StatusDocument doc;
  fill_live_document(doc);
  for (auto _ : state) {
    auto text = doc.snapshot().dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StatusSnapshotSerialised)->Unit(benchmark::kMicrosecond);

}  // namespace
