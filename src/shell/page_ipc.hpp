// The window's side of the page's `invoke(name, args)`, independent of the web
// view: the script injected into the main frame, and the message it posts.
//
// The script keeps a per-run token in its closure and sends it with every
// call. Only the main frame gets the script, so a frame or page that reaches
// the web view's message channel by itself does not know the token, and its
// messages are never answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "shell/identity.hpp"

namespace shell {

// Defines window.__relaydeck.invoke(name, args): a promise of the command's
// result, rejected with the error string.
std::string invoke_script(std::string_view token);

struct PageCall {
  std::string name;
  core::Json args;
};

// The call a message carries, or why it is refused: nullopt when the token is
// missing or wrong (not answered at all); a call with an empty name and the
// rejection text in `args` for a malformed call from the right sender.
std::optional<PageCall> read_call(std::string_view message, std::string_view token);

// The reply the script turns back into a result or a rejection.
std::string reply_text(const core::Outcome& outcome);
std::string rejection_text(std::string_view text);

}  // namespace shell
