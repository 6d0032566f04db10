// application/x-www-form-urlencoded, as browsers and OAuth servers write and
// read it: query strings of the authorization URL, token request bodies and
// the callback's query.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platforms {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One value: letters, digits and "*-._" stay, space becomes "+", every other
// byte "%XX".
std::string form_escape(std::string_view value);
// "a=1&b=2", in the given order.
std::string form_encode(const FormPairs& pairs);
// Name/value pairs of a query ("+" and percent escapes undone; a malformed
// escape stays as written); for a repeated name the last value wins.
std::map<std::string, std::string> form_decode(std::string_view query);

// base64url (RFC 4648 section 5) without "=" padding.
std::string base64url(std::string_view bytes);

}  // namespace platforms

namespace platforms {

// One path segment: letters, digits and "-._~" stay, every other byte "%XX",
// so an identifier from a platform answer can never change the request's path
// or query.
std::string path_segment(std::string_view value);

}  // namespace platforms
