// What each profile does once the token exchange has given an access token
// (google_signin.cpp, facebook_signin.cpp). Both use the sign-in client.
#pragma once

#include <string>

#include "core/command_types.hpp"
#include "core/runtime.hpp"
#include "platforms/https.hpp"

namespace platforms {

core::Task<core::Answer> google_after_token(const HttpClient& client, std::string token,
                                            std::string secret);
core::Task<core::Answer> facebook_after_token(const HttpClient& client, std::string token);

}  // namespace platforms
