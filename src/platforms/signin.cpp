// The sign-in common to both profiles: client, loopback listener, PKCE, the
// browser, the callback (180 s) and the token exchange. The listener, the
// verifier, the code and the tokens live only in this call.
#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "platforms/accounts.hpp"
#include "platforms/callback_listener.hpp"
#include "platforms/oauth_profile.hpp"
#include "platforms/signin.hpp"
#include "platforms/url_opener.hpp"
#include "vault/vault.hpp"

namespace platforms {

namespace {

constexpr auto kCallbackWait = std::chrono::seconds(180);

struct Client {
  const OauthProfile* profile = nullptr;
  std::string id;
  std::string secret;
};

core::Result<Client> choose_client(const core::OauthArgs& args) {
  Client c;
  if (args.i == 0) {
    c.profile = &kGoogleProfile;
    c.id = std::string(google_client_id());
    if (!args.secret.empty()) {
      c.secret = args.secret;
    } else {
      auto stored = vault::get("google-desktop");
      if (!stored) return core::fail("GOOGLE_SETUP");
      c.secret = std::move(*stored);
    }
  } else if (args.i == 1) {
    c.profile = &kFacebookProfile;
    c.id = args.client;
    c.secret = args.secret;
  }
  if (!c.profile || c.id.empty()) return core::fail("CLIENT");
  return c;
}

}  // namespace

core::Task<core::Answer> oauth_command(core::OauthArgs args) {
  auto client = choose_client(args);
  if (!client) co_return client.take_error();
  const OauthProfile& profile = *client->profile;

  auto listener = bind_callback(co_await boost::asio::this_coro::executor, profile.port);
  if (!listener) co_return listener.take_error();
  boost::system::error_code ec;
  const auto port = listener->local_endpoint(ec).port();
  if (ec) co_return core::fail("CALLBACK");
  const std::string redirect = redirect_uri(port);
  auto pkce = draw_pkce();
  if (!pkce) co_return pkce.take_error();

  std::string address = authorization_url(profile, client->id, redirect, *pkce);
  if (auto opened = co_await open_url(std::move(address)); !opened) co_return opened.take_error();

  auto code = co_await wait_callback(*listener, pkce->state,
                                     std::chrono::steady_clock::now() + kCallbackWait);
  if (!code) co_return code.take_error();

  auto http = sign_in_http();
  if (!http) co_return http.take_error();
  HttpRequest exchange{true,
                       std::string(profile.token_host),
                       std::string(profile.token_path),
                       {},
                       token_form(client->id, client->secret, redirect, *code, pkce->verifier)};
  auto answer = co_await api(*http, std::move(exchange));
  if (!answer) co_return answer.take_error();
  auto token = field(*answer, "access_token");
  if (!token) co_return token.take_error();

  if (args.i == 0)
    co_return co_await google_after_token(*http, std::move(*token), std::move(client->secret));
  co_return co_await facebook_after_token(*http, std::move(*token));
}

}  // namespace platforms
