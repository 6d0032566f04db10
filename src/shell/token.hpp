// The bridge's per-run secret: whoever holds it may call commands.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// 32 bytes of the OpenSSL CSPRNG in unpadded base64url (43 characters); empty
// if the generator fails.
std::string make_token();

// Constant-time equality of two texts of any length.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace shell
