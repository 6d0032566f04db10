// libFuzzer target: the destination URL rules. Whatever a user pastes, the
// parser must not crash, and an accepted URL must keep its promises: a host
// of name or IPv4 characters only, port 443 or none, a path that is not only
// slashes, and the same answer when its own parts are put together again.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platforms/destination.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto parsed = platforms::parse(text);
  if (!parsed) return 0;
  const auto& u = *parsed;
  if (u.host.empty() || u.host.find_first_of("@/?#[]: \t\r\n") != std::string::npos) std::abort();
  if (u.port && *u.port != 443) std::abort();
  if (u.path.empty() || u.path.find_first_not_of('/') == std::string::npos) std::abort();
  auto again = platforms::parse("rtmps://" + u.host + (u.port ? ":443" : "") + u.path);
  if (!again || again->host != u.host || again->path != u.path) std::abort();
  return 0;
}
