// The bridge's per-run secret: whoever holds it may call commands.
#pragma once

#include <string>
#include <string_view>

#include "core/same_secret.hpp"

namespace shell {

// 32 bytes of the OpenSSL CSPRNG in unpadded base64url (43 characters); empty
// if the generator fails.
std::string make_token();

// Constant-time equality of two texts of any length.
using core::same_secret;

}  // namespace shell
