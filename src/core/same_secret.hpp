// Comparing secrets (the bridge's token, the ingest's stream key) without
// the time taken telling how much of a guess was right.
#pragma once

#include <string_view>

namespace core {

// Constant-time equality of two texts of any length. The length of a secret
// is no secret; its bytes are.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace core
