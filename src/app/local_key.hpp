// The local stream key OBS publishes with: 32 lowercase hexadecimal digits,
// kept in vault record "local" and created on first run.
#pragma once

#include <string>

#include "core/result.hpp"

namespace app {

// A fresh key from 128 bits of the OpenSSL CSPRNG ("VAULT" if it cannot draw).
core::Result<std::string> make_local_key();

// The stored key, or a new one saved under "local" when none exists. Every
// failure is "VAULT".
core::Result<std::string> local_key();

}  // namespace app
