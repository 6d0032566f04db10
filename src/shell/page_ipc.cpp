/*
 * Builds the script that gives the page its invoke function, and handles the native end of the
 * JSON they exchange. The script posts {token, name, args}, which read_call checks and unpacks.
 * reply_text and rejection_text wrap the outcome as {"ok": ...} or {"err": ...}, and the script
 * resolves or rejects its promise from that.
 */
#include "shell/page_ipc.hpp"

#include "shell/token.hpp"

namespace shell {

namespace {

std::string json_text(const core::Json& value) {
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
  return value.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

}  // namespace

std::string invoke_script(std::string_view token) {
  // The handler and its postMessage are taken before any page script runs, so
  // the page cannot stand in for them; the token never leaves this closure.
  std::string script = R"JS((() => {
  if (window.top !== window || window.__relaydeck) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.)JS";
  script += kMessageHandler;
  script += R"JS(;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = ")JS";
  // Inserted unescaped into a JavaScript string literal, so the token must hold no quote,
  // backslash or line break.
  script += token;
  script += R"JS(";
  const invoke = async (name, args) => {
    const message = JSON.stringify({ token, name: String(name), args: args === undefined ? {} : args });
    let reply;
    try {
      reply = JSON.parse(await post(message));
    } catch (e) {
      throw String((e && e.message) || e);
    }
    if (reply && Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
    throw reply && typeof reply.err === "string" ? reply.err : "no answer";
  };
  Object.defineProperty(window, "__relaydeck", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";
  return script;
}

std::optional<PageCall> read_call(std::string_view message, std::string_view token) {
  auto doc = core::Json::parse(message, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse failure yields a discarded value, which is no object either.
  if (!doc.is_object()) return std::nullopt;
  // Checked before name and args, so a sender without the token gets no error text.
  auto t = doc.find("token");
  if (t == doc.end() || !t->is_string() || !same_secret(t->get_ref<const std::string&>(), token))
    return std::nullopt;
  auto n = doc.find("name");
  auto a = doc.find("args");
  if (n == doc.end() || !n->is_string() || n->get_ref<const std::string&>().empty())
    return PageCall{{}, "the command name must be a string"};
  if (a == doc.end() || !a->is_object()) return PageCall{{}, "the arguments must be a JSON object"};
  return PageCall{n->get<std::string>(), std::move(*a)};
}

std::string reply_text(const core::Outcome& outcome) {
  // A null value still counts as success: the script looks for the key `ok`, not for a truthy
  // value.
  if (outcome.kind == core::Outcome::Kind::ok) return json_text(core::Json{{"ok", outcome.value}});
  return rejection_text(outcome.text);
}

std::string rejection_text(std::string_view text) {
  return json_text(core::Json{{"err", text}});
}

}  // namespace shell
