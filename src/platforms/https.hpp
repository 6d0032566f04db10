// The HTTPS client of the platform APIs (Google, YouTube Data API, Graph
// API): one connection per request, the shared TLS client settings, one
// overall time limit per request, redirects never followed, answer bodies up
// to 4 MiB. The bearer token is only ever written into the request itself:
// no code, log line or status key carries it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"

namespace platforms {

// Callers name a request before awaiting `api` with it: g++ 12 destroys
// braced temporaries inside a co_await expression twice.
struct HttpRequest {
  bool post = false;
  std::string host;    // a name from the platform table, port 443
  std::string target;  // path and query, already encoded
  std::string bearer;  // "Authorization: Bearer ..." when not empty
  std::string form;    // application/x-www-form-urlencoded body of a POST
};

class HttpClient {
 public:
  // "NETWORK" when the TLS client cannot be set up.
  static core::Result<HttpClient> make(std::chrono::steady_clock::duration limit);

  std::chrono::steady_clock::duration limit() const { return limit_; }
  boost::asio::ssl::context& tls() const { return *context_; }

 private:
  HttpClient(std::shared_ptr<boost::asio::ssl::context> c, std::chrono::steady_clock::duration l)
      : context_(std::move(c)), limit_(l) {}
  std::shared_ptr<boost::asio::ssl::context> context_;
  std::chrono::steady_clock::duration limit_;
};

inline constexpr std::size_t kAnswerLimit = 4 * 1024 * 1024;

// Sends `request` and parses the answer as JSON. "NETWORK": no connection,
// TLS failure, or the client's limit passed; "API": status 400 to 599, an
// unreadable or oversized body, or a body that is not JSON. Any other status
// (a redirect included) returns the parsed body.
core::Task<core::Result<core::Json>> api(const HttpClient& client, HttpRequest request);

// The member `name` of a JSON object when it is a non-empty string;
// "NO_STREAM" otherwise.
core::Result<std::string> field(const core::Json& value, std::string_view name);

// The member at a dotted path ("cdn.ingestionInfo.streamName"), or nullptr.
const core::Json* find_path(const core::Json& value, std::string_view path);

// The client of the YouTube Data API calls: 12 s per request.
core::Result<HttpClient> google_http();
// The client of one sign-in: 15 s per request.
core::Result<HttpClient> sign_in_http();

}  // namespace platforms
