// The platform-account commands: sign-in (`oauth`), YouTube event selection
// (`yt_select`), the destination probe (`probe_all`) and the dashboards
// (`portal`). Failures are the bare codes of the command surface.
#pragma once

#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"

namespace platforms {

core::Task<core::Answer> oauth_command(core::OauthArgs args);
// Stores under `context.CHANGE` while nothing is armed; the context must
// outlive the call.
core::Task<core::Answer> yt_select_command(core::Context& context, core::YtSelectArgs args);
core::Task<core::Answer> probe_all_command();
// The status key under which a browser that could not be opened in the
// background is reported: the clock value of the last such failure.
inline constexpr std::string_view kBrowserFailedAt = "browserFailedAt";

// Hands `url` to the desktop's opener as a task of `openers` and returns at
// once; a failure is reported in `state` under kBrowserFailedAt.
void open_in_background(core::TaskSet& openers, core::StatusDocument& state, std::string url);

// Synchronous, and returns as soon as the opener has been started in
// `openers`: "BROWSER" at once only when this system has no opener at all.
core::Answer portal_command(core::PortalArgs args, core::StatusDocument& state,
                            core::TaskSet& openers);

}  // namespace platforms
