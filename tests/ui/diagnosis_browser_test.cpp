// Failing destinations and OBS's stream warnings as the producer sees them, in
// Chromium against build/relaydeck (ui/e2e/diagnosis.e2e.mjs); the peers and
// the run are panel_run.hpp's.
#include <gtest/gtest.h>

#include "panel_run.hpp"

namespace {

TEST(PanelBrowser, DiagnosisOnCardsAndOfObs) {
  panel_run::run_script("diagnosis.e2e.mjs");
}

}  // namespace
