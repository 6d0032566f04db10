// `suite_update`: runs the updater script with the Node.js interpreter that
// lies beside the program, once no broadcast is armed and no input arrives.
// The interpreter verifies the catalogue, downloads and checks the installer
// and starts it; this command only waits for its exit code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/context.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"

namespace updates {

// An update must wait while a broadcast is armed or OBS publishes to the ingest.
bool busy(const core::Json& snapshot);

// The interpreter beside `executable`: "node" ("node.exe" on Windows).
std::filesystem::path interpreter_beside(const std::filesystem::path& executable);

// `env` ("NAME=value", null-terminated) without NODE_OPTIONS, which would let
// any stray setting inject code into the updater.
std::vector<std::string> interpreter_environment(char** env);

// The text handed to `node -e`: the build's update settings, then the updater.
std::string_view updater_script();

// null once the updater exited with 0; "BUSY" (by `context`'s status),
// "PATH" or "UPDATE" otherwise. The context must outlive the call.
core::Task<core::Answer> suite_update(const core::Context& context);

}  // namespace updates
