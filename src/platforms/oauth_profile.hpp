// The two sign-in profiles and the per-sign-in values of the OAuth 2.0
// authorization-code flow with PKCE (S256): state, code verifier and
// challenge, the authorization URL and the token request form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platforms/form.hpp"

namespace platforms {

struct OauthProfile {
  std::string_view authorization_host;
  std::string_view authorization_path;
  std::string_view token_host;
  std::string_view token_path;
  std::string_view scope;
  std::uint16_t port;                        // 0: the system chooses
  std::string_view extra_name, extra_value;  // one more authorization parameter, when set
};

inline constexpr OauthProfile kGoogleProfile{
    "accounts.google.com",
    "/o/oauth2/v2/auth",
    "oauth2.googleapis.com",
    "/token",
    "openid email https://www.googleapis.com/auth/youtube.readonly",
    0,
    "access_type",
    "offline"};

inline constexpr OauthProfile kFacebookProfile{
    "www.facebook.com",
    "/v23.0/dialog/oauth",
    "graph.facebook.com",
    "/v23.0/oauth/access_token",
    "pages_show_list,pages_read_engagement,pages_manage_posts",
    49179,
    {},
    {}};

// The desktop OAuth client of this program (a build setting).
std::string_view google_client_id();

struct Pkce {
  std::string state;      // 43 characters
  std::string verifier;   // 43 characters, never leaves the process but to the token endpoint
  std::string challenge;  // base64url(SHA-256(verifier))
};

// Fresh values from the system's cryptographic generator; "STATE" when it fails.
core::Result<Pkce> draw_pkce();
std::string code_challenge(std::string_view verifier);

// "http://127.0.0.1:<port>/"
std::string redirect_uri(std::uint16_t port);

std::string authorization_url(const OauthProfile& profile, std::string_view client_id,
                              std::string_view redirect, const Pkce& pkce);

std::string token_form(std::string_view client_id, std::string_view secret,
                       std::string_view redirect, std::string_view code, std::string_view verifier);

}  // namespace platforms
