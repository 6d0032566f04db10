// The local stream key OBS publishes with: 32 lowercase hexadecimal digits,
// kept in vault record "local" and created on first run.
#pragma once

#include <string>

#include "core/command_types.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"

namespace app {

// A fresh key from 128 bits of the OpenSSL CSPRNG ("VAULT" if it cannot draw).
core::Result<std::string> make_local_key();

// The stored key, or a new one saved under "local" when none exists. Every
// failure is "VAULT".
core::Result<std::string> local_key();

// The `local_key` command: {"server": the ingest address, "key": the key},
// after drawing and saving a new key when `renew` is set ("ACTIVE" while the
// broadcast is armed or OBS is publishing; OBS then needs the new key before
// it can publish again). The key travels only in this answer: never in the
// status document, a log or an error text.
core::Task<core::Answer> local_key_command(core::StatusDocument& state, core::LocalKeyArgs args);

}  // namespace app
