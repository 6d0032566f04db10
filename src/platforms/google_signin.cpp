// Google after the token: keep the desktop secret, check the e-mail, keep the
// token (GOOGLE), then the account's events, or its single stream stored as
// destination 0.
#include "platforms/destination.hpp"
#include "platforms/google_token.hpp"
#include "platforms/signin.hpp"
#include "platforms/youtube.hpp"
#include "vault/vault.hpp"

namespace platforms {

namespace {

// Copies the value out; a missing path becomes null, so an absent title or status does not fail
// the sign-in.
core::Json value_at(const core::Json& item, std::string_view path) {
  const core::Json* found = find_path(item, path);
  return found ? *found : core::Json(nullptr);
}

// Accepts the null pointer of a failed lookup; the type test must precede get_ref, which needs a
// string.
bool non_empty_string(const core::Json* v) {
  return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

}  // namespace

// Each step returns the first failure as its code, and earlier stores are not undone: a "CHOOSE"
// from the stream lookup leaves both the secret and the token kept.
core::Task<core::Answer> google_after_token(const HttpClient& client, std::string token,
                                            std::string secret) {
  if (auto saved = vault::save("google-desktop", secret); !saved) co_return saved.take_error();

  HttpRequest user_request{false, "openidconnect.googleapis.com", "/v1/userinfo", token, {}};
  auto user = co_await api(client, std::move(user_request));
  if (!user) co_return user.take_error();
  const core::Json* verified = find_path(*user, "email_verified");
  // Only a JSON boolean true passes; a missing member or the string "true" gives "AUTH", before
  // the token is stored.
  if (!verified || !verified->is_boolean() || !verified->get<bool>()) co_return core::fail("AUTH");
  auto email = field(*user, "email");
  if (!email) co_return email.take_error();

  if (auto kept = store_google_token(token); !kept) co_return kept.take_error();

  auto events = co_await yt_events(token);
  if (!events) co_return events.take_error();
  // With events present nothing is written to destination 0, hence `ready` false.
  if (!events->empty())
    co_return core::Json{{"email", *email}, {"events", std::move(*events)}, {"ready", false}};

  HttpRequest streams_request{
      false,
      "www.googleapis.com",
      "/youtube/v3/liveStreams?part=snippet,status,cdn&mine=true&maxResults=50",
      token,
      {}};
  auto streams = co_await api(client, std::move(streams_request));
  if (!streams) co_return streams.take_error();
  // `found` points into `streams`, which must therefore outlive `item`, still read after the save.
  auto found = unique(*streams, "items");
  if (!found) co_return found.take_error();
  const core::Json& item = **found;
  const core::Json* address = find_path(item, "cdn.ingestionInfo.rtmpsIngestionAddress");
  const core::Json* name = find_path(item, "cdn.ingestionInfo.streamName");
  // A stream lacking either half gets the same code as a stream count other than one, and nothing
  // is saved.
  if (!non_empty_string(address) || !non_empty_string(name)) co_return core::fail("CHOOSE");

  std::string server = address->get<std::string>(), key = name->get<std::string>();
  if (auto stored = co_await save(0, std::move(server), std::move(key)); !stored)
    co_return stored.take_error();
  co_return core::Json{{"email", *email},
                       {"title", value_at(item, "snippet.title")},
                       {"status", value_at(item, "status.streamStatus")},
                       {"ready", true}};
}

}  // namespace platforms
