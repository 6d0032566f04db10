// GOOGLE: the access token of the last Google sign-in that passed the e-mail
// check, in process memory only (never written anywhere, never cleared).
// Locked only to copy or replace the string; "STATE" when it cannot be.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace platforms {

core::Status store_google_token(std::string token);
core::Result<std::optional<std::string>> google_token();

}  // namespace platforms
