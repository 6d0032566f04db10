// Writing a destination record, shared by `save` and `configure`.
#pragma once

#include <string>

#include "core/result.hpp"

namespace platforms {

// Stores [url, key] for destination 0..7 ("ID" above, "VAULT" from the store).
core::Status store_record(unsigned index, const std::string& url, const std::string& key);

}  // namespace platforms
