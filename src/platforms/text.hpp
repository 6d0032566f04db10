// Text cleaning shared by the destination settings.
#pragma once

#include <string>
#include <string_view>

namespace platforms {

// `text` without leading and trailing Unicode white space (the White_Space
// property). Invalid UTF-8 is never white space and is kept as it is.
std::string_view trim_unicode(std::string_view text);

}  // namespace platforms
