// The panel in Chromium against build/relaydeck, driven by a playwright-core
// script (ui/e2e/panel.e2e.mjs); the peers and the run are panel_run.hpp's.
#include <gtest/gtest.h>

#include "panel_run.hpp"

namespace {

TEST(PanelBrowser, ProducerRunsTheShow) {
  panel_run::run_script("panel.e2e.mjs");
}

}  // namespace
