/*
 * Builds the texts that one sign-in sends. Fresh random values are drawn first; the authorization
 * URL then shows the state and the challenge, and the later token form reveals the verifier behind
 * that challenge. The URL and the form must be given the same redirect string, as the token
 * endpoint compares them.
 */
#include "platforms/oauth_profile.hpp"

#include <openssl/sha.h>

#include "vault/random.hpp"

namespace platforms {

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The raw 32 digest bytes are encoded, not their hex text: 256 bits at 6 per character make 43
  // characters without padding.
  return base64url({reinterpret_cast<const char*>(digest), sizeof digest});
}

core::Result<Pkce> draw_pkce() {
  auto state = vault::random_bytes(32);
  auto verifier = vault::random_bytes(32);
  if (!state || !verifier) return core::fail("STATE");
  Pkce p{base64url(*state), base64url(*verifier), {}};
  // Hashes the encoded verifier, not the random bytes behind it, because that text is what the
  // token endpoint receives and hashes for its comparison.
  p.challenge = code_challenge(p.verifier);
  return p;
}

std::string redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

std::string authorization_url(const OauthProfile& profile, std::string_view client_id,
                              std::string_view redirect, const Pkce& pkce) {
  FormPairs pairs{{"client_id", std::string(client_id)},
                  {"redirect_uri", std::string(redirect)},
                  {"response_type", "code"},
                  {"scope", std::string(profile.scope)},
                  {"state", pkce.state},
                  {"code_challenge_method", "S256"},
                  {"code_challenge", pkce.challenge}};
  // The Google profile adds access_type=offline here; the Facebook profile leaves the name empty
  // and adds nothing.
  if (!profile.extra_name.empty()) pairs.emplace_back(profile.extra_name, profile.extra_value);
  return "https://" + std::string(profile.authorization_host) +
         std::string(profile.authorization_path) + "?" + form_encode(pairs);
}

std::string token_form(std::string_view client_id, std::string_view secret,
                       std::string_view redirect, std::string_view code,
                       std::string_view verifier) {
  return form_encode({{"client_id", std::string(client_id)},
                      {"client_secret", std::string(secret)},
                      {"redirect_uri", std::string(redirect)},
                      {"code", std::string(code)},
                      {"code_verifier", std::string(verifier)},
                      {"grant_type", "authorization_code"}});
}

}  // namespace platforms
