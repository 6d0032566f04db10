// The panel in Chromium against build/relaydeck, driven by a playwright-core
// script (ui/e2e/panel.e2e.mjs); the peers and the run are panel_run.hpp's.
#include <gtest/gtest.h>

#include "panel_run.hpp"

// The script this binary runs (the live-show safety checks are a second build of it).
#ifndef RELAYDECK_PANEL_E2E
#define RELAYDECK_PANEL_E2E "panel.e2e.mjs"
#endif

namespace {

TEST(PanelBrowser, ProducerRunsTheShow) {
  panel_run::run_script(RELAYDECK_PANEL_E2E);
}

}  // namespace
