// The platform-account commands: sign-in (`oauth`), YouTube event selection
// (`yt_select`), the destination probe (`probe_all`) and the dashboards
// (`portal`). Failures are the bare codes of the command surface.
#pragma once

#include <string>

#include "core/command_types.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"

namespace platforms {

core::Task<core::Answer> oauth_command(core::OauthArgs args);
// Stores under `context.CHANGE` while nothing is armed; the context must
// outlive the call.
core::Task<core::Answer> yt_select_command(core::Context& context, core::YtSelectArgs args);
core::Task<core::Answer> probe_all_command();
// Synchronous: waits only for the system opener, never for the browser.
core::Answer portal_command(core::PortalArgs args);

}  // namespace platforms
