#include "platforms/callback.hpp"

#include "core/same_secret.hpp"
#include "platforms/form.hpp"

namespace platforms {

CallbackVerdict judge_callback(std::string_view line, std::string_view state) {
  constexpr std::string_view kStart = "GET /?";
  if (line.size() < kStart.size() || line.back() != '\n' || line.substr(0, kStart.size()) != kStart)
    return CallbackDrop{};
  std::string_view query = line.substr(kStart.size());
  const auto space = query.find(' ');
  if (space == std::string_view::npos) return CallbackDrop{};
  query = query.substr(0, space);
  // Joined to the redirect URI (a plain http://127.0.0.1:port/ address) any
  // query without spaces parses as a WHATWG URL; all the parser still does to
  // it is end it at a fragment mark.
  if (const auto hash = query.find('#'); hash != std::string_view::npos)
    query = query.substr(0, hash);
  auto pairs = form_decode(query);
  auto got = pairs.find("state");
  // The state is the sign-in's nonce: compared without telling how much of a guess was right.
  if (got == pairs.end() || !core::same_secret(got->second, state)) return CallbackDrop{};
  auto code = pairs.find("code");
  if (code == pairs.end()) return CallbackDenied{};
  return CallbackCode{std::move(code->second)};
}

}  // namespace platforms
