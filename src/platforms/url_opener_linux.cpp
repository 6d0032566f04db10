#include "platforms/url_opener.hpp"

namespace platforms {

// No opener yet: every request answers as an opener that could not start.
core::Task<core::Status> open_url(std::string) { co_return core::fail("BROWSER"); }

}  // namespace platforms
