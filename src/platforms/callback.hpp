// The loopback callback of a sign-in, sans-IO: what one connection's request
// line means. The adapter (callback_listener.cpp) reads at most
// kCallbackLineLimit bytes per connection, within 2 s, and hands over the
// bytes up to and including the first line feed.
//
// Drop: close without a word and accept the next connection (stray requests,
// wrong or missing state, a browser's icon request). Code and Denied: write
// kCallbackAnswer first, then end the wait.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace platforms {

inline constexpr std::size_t kCallbackLineLimit = 8192;
inline constexpr std::string_view kCallbackAnswer =
    "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n\r\nVuelve a VARNEK "
    "RELAYDECK.";

struct CallbackDrop {};
struct CallbackDenied {};
struct CallbackCode {
  std::string code;  // may be empty
};
using CallbackVerdict = std::variant<CallbackDrop, CallbackDenied, CallbackCode>;

// `line`: the first line including its "\n"; `state`: the drawn value,
// compared byte for byte.
CallbackVerdict judge_callback(std::string_view line, std::string_view state);

}  // namespace platforms
