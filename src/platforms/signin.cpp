// The sign-in common to both profiles: client, loopback listener, PKCE, the
// browser and the callback (180 s) side by side, and the token exchange. The
// listener, the verifier, the code and the tokens live only in this call.
#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platforms/accounts.hpp"
#include "platforms/callback_listener.hpp"
#include "platforms/oauth_profile.hpp"
#include "platforms/signin.hpp"
#include "platforms/url_opener.hpp"
#include "vault/vault.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;
constexpr auto kCallbackWait = std::chrono::seconds(180);

struct Client {
  const OauthProfile* profile = nullptr;
  std::string id;
  std::string secret;
};

// Index 0 takes its id from the build and its secret from the arguments or, when that is empty,
// from the vault. Index 1 takes both from the arguments. Another index leaves the profile null,
// and that ends in "CLIENT" just like an empty id.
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

// The callback is already being waited for while the opener runs: one that
// stays in the foreground (running the browser itself) must not hold the
// sign-in, and only its failure ends the call ("BROWSER").
struct OpenerFailsOrCallbackEnds {
  // The group calls this as each operation ends, and the result type picks the overload. An opener
  // that succeeded cancels nothing, so the callback goes on waiting.
  asio::cancellation_type_t operator()(const std::exception_ptr& fault,
                                       const core::Status& opened) const {
    return fault || !opened ? asio::cancellation_type::all : asio::cancellation_type::none;
  }
  asio::cancellation_type_t operator()(const std::exception_ptr&,
                                       const std::optional<core::Result<std::string>>&) const {
    return asio::cancellation_type::all;
  }
};

// When a coroutine ends by exception, co_spawn still passes a default-made value beside it; the
// optional makes that value an empty one.
core::Task<std::optional<core::Result<std::string>>> wait_held(asio::ip::tcp::acceptor& listener,
                                                               std::string state) {
  co_return co_await wait_callback(listener, std::move(state),
                                   std::chrono::steady_clock::now() + kCallbackWait);
}

core::Task<core::Result<std::string>> open_and_wait(asio::ip::tcp::acceptor& listener,
                                                    std::string address, std::string state) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, open_fault, opened, wait_fault, code] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, open_url(std::move(address)), asio::deferred),
          asio::co_spawn(ex, wait_held(listener, std::move(state)), asio::deferred))
          .async_wait(OpenerFailsOrCallbackEnds{}, asio::use_awaitable);
  // The opener's result counts only if it finished first. When the callback ended first, the
  // opener was cancelled by the group, and its error then says nothing about the browser.
  if (order[0] == 0 && (open_fault || !opened)) co_return core::fail("BROWSER");
  if (wait_fault) std::rethrow_exception(wait_fault);
  // Holds a value here, since the exception case was rethrown just above.
  co_return std::move(*code);
}

}  // namespace

core::Task<core::Answer> oauth_command(core::OauthArgs args) {
  auto client = choose_client(args);
  if (!client) co_return client.take_error();
  const OauthProfile& profile = *client->profile;

  // Bound before the URL is built, because the Google profile asks for port 0 and the port the
  // system chose is known only afterwards. The Facebook profile asks for 49179.
  auto listener = bind_callback(co_await boost::asio::this_coro::executor, profile.port);
  if (!listener) co_return listener.take_error();
  boost::system::error_code ec;
  const auto port = listener->local_endpoint(ec).port();
  if (ec) co_return core::fail("CALLBACK");
  // One string serves both the authorization URL and the token exchange, which have to agree on
  // it.
  const std::string redirect = redirect_uri(port);
  auto pkce = draw_pkce();
  if (!pkce) co_return pkce.take_error();

  // The same state goes into the URL and to the callback wait, tying the answer to this sign-in.
  auto code = co_await open_and_wait(
      *listener, authorization_url(profile, client->id, redirect, *pkce), pkce->state);
  if (!code) co_return code.take_error();

  // Each request starts its own time limit inside `api`, so the minutes spent in the browser do
  // not count against the exchange.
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

  // Only the Google path receives the secret. The other return can only be index 1, as
  // choose_client has refused the rest.
  if (args.i == 0)
    co_return co_await google_after_token(*http, std::move(*token), std::move(client->secret));
  co_return co_await facebook_after_token(*http, std::move(*token));
}

}  // namespace platforms
