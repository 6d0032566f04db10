/*
 * Holds one process-wide optional string behind a mutex. A store replaces the previous value; a
 * read hands back a copy, and before the first store it succeeds with an empty optional, so
 * callers test both layers.
 */
#include "platforms/google_token.hpp"

#include <mutex>
#include <system_error>

namespace platforms {

namespace {

struct GoogleCell {
  std::mutex mutex;
  std::optional<std::string> token;
};

GoogleCell& google_cell() {
  static GoogleCell cell;
  return cell;
}

}  // namespace

core::Status store_google_token(std::string token) {
  try {
    std::lock_guard lock(google_cell().mutex);
    google_cell().token = std::move(token);
  } catch (const std::system_error&) {
    return core::fail("STATE");
  }
  return {};
}

core::Result<std::optional<std::string>> google_token() {
  try {
    std::lock_guard lock(google_cell().mutex);
    return google_cell().token;
  } catch (const std::system_error&) {
    return core::fail("STATE");
  }
}

}  // namespace platforms
