// JSON from the program's peers (the platforms' answers, OBS's messages).
// nlohmann/json parses and destroys any depth without recursion, but copies,
// comparisons and serialisation recurse: a value nested a few hundred
// thousand levels deep, copied out of an answer or handed to the page, runs
// the stack out. No peer's answer nests more than a handful of levels, so
// anything deeper than kPeerJsonDepth is refused before it is built.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

// Arrays and objects open at once; the outermost one counts as 1.
inline constexpr std::size_t kPeerJsonDepth = 64;

// Whether the arrays and objects of `text` nest at most `limit` deep. Brackets
// inside strings (escaped quotes included) do not count. Text that is not JSON
// may pass; the parser refuses it.
bool nests_within(std::string_view text, std::size_t limit = kPeerJsonDepth);

// `text` parsed, or a discarded value (as nlohmann's parse without exceptions
// gives) when it is not JSON or nests deeper than kPeerJsonDepth. Callers turn
// a discarded value into their peer's own code.
nlohmann::json parse_peer_json(std::string_view text);

}  // namespace core
