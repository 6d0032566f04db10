// Sign-ins the producer can abandon. A sign-in waits up to 180 s for the
// browser; `oauth_cancel` ends the waiting sign-ins of one platform at once.
// Each running call owns its cancellation (a signal registered under its
// platform index for as long as the call runs); cancelling fires them, and
// the call's task is cancelled as a whole, so its listener closes with it and
// nothing after the callback runs.
#pragma once

#include "core/command_types.hpp"
#include "core/runtime.hpp"

namespace platforms {

// `oauth_command` that ends with "CANCELLED" when cancelled before it
// finished. A sign-in that completed first keeps its own answer (what it
// stored stays stored and is reported as such).
core::Task<core::Answer> cancellable_oauth_command(core::OauthArgs args);

// Cancels the running sign-ins of platform `i` (0 Google, 1 Facebook); null,
// also when none runs. Synchronous: it only fires their signals.
core::Answer oauth_cancel_command(core::OauthCancelArgs args);

}  // namespace platforms
