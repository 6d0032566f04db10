// Text cleaning shared by the destination settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platforms {

// `text` without leading and trailing Unicode white space (the White_Space
// property). Invalid UTF-8 is never white space and is kept as it is.
std::string_view trim_unicode(std::string_view text);

// Whether `text` holds any Unicode white space (invalid UTF-8 is not white space).
bool has_white_space(std::string_view text);

// The number of code points of `text` (each invalid byte counts as one).
std::size_t code_points(std::string_view text);

}  // namespace platforms
