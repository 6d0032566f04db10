// Boost.URL parses RFC 3986, which is close to but not the WHATWG syntax the
// rules are written against. The differences that matter are handled here
// explicitly: WHATWG's input clean-up, the scheme's case, an empty port, and
// the presence (not the content) of user information, query and fragment.
#include <algorithm>
#include <cctype>
#include <string>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platforms/destination.hpp"

namespace platforms {

namespace {

// WHATWG drops leading and trailing C0 controls and spaces, and every ASCII
// tab or newline anywhere, before parsing.
std::string whatwg_preprocess(std::string_view in) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!in.empty() && c0_or_space(in.front())) in.remove_prefix(1);
  while (!in.empty() && c0_or_space(in.back())) in.remove_suffix(1);
  std::string out;
  out.reserve(in.size());
  for (char c : in)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An explicit port as WHATWG reads it: empty means none; leading zeros are
// allowed; anything above 65535 does not parse.
core::Result<std::optional<std::uint16_t>> port_of(const boost::urls::url_view& u) {
  if (!u.has_port() || u.port().empty()) return std::optional<std::uint16_t>{};
  std::uint32_t n = 0;
  for (char c : u.port()) {
    if (c < '0' || c > '9') return core::fail("URL");
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return core::fail("URL");
  }
  return std::optional<std::uint16_t>{static_cast<std::uint16_t>(n)};
}

}  // namespace

core::Result<RtmpsUrl> parse(std::string_view url) {
  const std::string text = whatwg_preprocess(url);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return core::fail("URL");
  const boost::urls::url_view& u = *parsed;

  if (!iequals(u.scheme(), "rtmps")) return core::fail("URL");

  auto port = port_of(u);
  if (!port) return port.take_error();
  if (*port && **port != 443) return core::fail("URL");

  if (!u.has_authority()) return core::fail("URL");
  switch (u.host_type()) {
    case boost::urls::host_type::name:
    case boost::urls::host_type::ipv4:
      break;
    default:  // none, bracketed IPv6 and IPvFuture literals
      return core::fail("URL");
  }
  if (u.encoded_host().empty()) return core::fail("URL");

  // Even an empty "@", "?" or "#" counts.
  if (u.has_userinfo()) return core::fail("URL");
  if (u.has_query()) return core::fail("URL");
  if (u.has_fragment()) return core::fail("URL");

  // After an authority the path starts with "/"; Boost.URL 1.81 lets
  // "host:text" through as an empty port followed by the path "text".
  const std::string path(u.encoded_path());
  if (path.empty() || path.front() != '/') return core::fail("URL");
  if (path.find_first_not_of('/') == std::string::npos) return core::fail("URL");

  return RtmpsUrl{std::string(u.encoded_host()), *port, path};
}

}  // namespace platforms
