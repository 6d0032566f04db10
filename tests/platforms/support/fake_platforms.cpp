/*
 * Runs a TLS server on [::1]:443 that plays several web APIs and RTMP ingest hosts for tests. The
 * constructor makes a CA and a leaf certificate with the openssl tool, then starts an accept
 * thread, which gives each connection its own thread in serve(). There the SNI name and the first
 * byte decide between a test host, an RTMP handshake and a single HTTP request, which is recorded
 * and then answered by route(). Authorization handlers leave one-time codes in codes_, token
 * handlers trade them for access tokens, and the data handlers accept just those tokens. mutex_
 * guards the account, codes, tokens and records, while connections_mutex_ guards the open sockets
 * and the thread list.
 */
#include "fake_platforms.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "relay_engine/rtmp/handshake.hpp"

namespace fake_platforms {

namespace fs = std::filesystem;

namespace {

// Subject alternative names for the one leaf certificate. A host name that clients are to verify
// must be listed here, or their TLS handshake fails before serve() reads a byte. Adjacent literals
// are joined, so the entries split over two lines are still one name.
constexpr const char* kNames =
    "DNS:accounts.google.com,DNS:oauth2.googleapis.com,DNS:openidconnect.googleapis.com,DNS:www."
    "googleapis.com,"
    "DNS:www.facebook.com,DNS:graph.facebook.com,DNS:a.rtmps.youtube.com,DNS:live-api-s.facebook."
    "com,"
    "DNS:silent.ingest.test,DNS:closing.ingest.test";

// Runs the command through the shell with its output discarded. A nonzero exit status becomes an
// exception, so a failed certificate step stops the constructor instead of surfacing later as a
// TLS error.
void sh(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

std::string random_text(std::size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // One generator per thread, so connection threads and test threads can draw text without sharing
  // state. The alphabet has 64 characters (26 + 26 + 10 + 2), which divides the generator's range
  // evenly, so the modulo favours no character.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s.push_back(kAlphabet[gen() % 64]);
  return s;
}

// Computes the PKCE S256 challenge for a verifier, so the token handlers can compare it with the
// challenge stored at authorization time.
std::string base64url_sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // 32 digest bytes encode to 44 characters plus the terminating NUL that EVP_EncodeBlock writes,
  // so 64 bytes are enough. Removing the single '=' of padding leaves 43 characters, the length
  // google_authorize() demands of a challenge.
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, sizeof digest);
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  while (!s.empty() && s.back() == '=') s.pop_back();
  // Swaps the two characters that differ between plain base64 and its URL form; without this,
  // digests containing them would not match the client's challenge.
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

// Percent-encodes a value for a redirect URL. The slash is kept as it is, so a code starting with
// "4/0A" stays readable, while '&', '=', '+' and spaces are encoded and cannot break up the query:
// "a b" becomes "a%20b".
std::string escape(const std::string& v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Splits with getline, so empty text gives no parts, "a,,b" gives an empty middle part, and a
// trailing separator adds nothing: "a&" gives just "a".
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// Looks for one exact name in the comma-separated "part" parameter. There is no trimming or case
// folding, so "snippet,status" contains "status" but "snippet, status" does not.
bool has_part(const std::map<std::string, std::string>& q, const std::string& part) {
  auto it = q.find("part");
  if (it == q.end()) return false;
  for (auto& p : split(it->second, ','))
    if (p == part) return true;
  return false;
}

// Builds the error body used by the YouTube handlers. The code and message go into the top level
// and the message again into the single entry of "errors". The HTTP status is not set here, so
// callers pass the same number to Answer as well.
Json google_error(int code, const std::string& message, const std::string& reason,
                  const std::string& status) {
  return Json{
      {"error",
       {{"code", code},
        {"message", message},
        {"errors", Json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})},
        {"status", status}}}};
}

Json graph_error(const std::string& message, int code) {
  return Json{{"error",
               {{"message", message},
                {"type", "OAuthException"},
                {"code", code},
                {"fbtrace_id", "AXk2fake"}}}};
}

// Blocking TLS I/O on one connection.
struct Tls {
  SSL* ssl;
  // Blocks until some data arrives and appends it, so callers can gather a message over several
  // calls. False covers both a closed connection and an error; true means at least one byte was
  // added.
  bool read_some(std::string& into) {
    char buf[16384];
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Loops until all the data is handed over, since one SSL_write may take just part of it. False
  // means the peer is gone or the connection failed.
  bool write(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      const int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

std::map<std::string, std::string> decode_form(const std::string& text) {
  std::map<std::string, std::string> out;
  auto unescape = [](const std::string& s) {
    std::string r;
    for (std::size_t k = 0; k < s.size(); ++k) {
      // Decodes '+' as a space. A '%' needs two characters after it, otherwise it is copied
      // literally: in "%41" the test is 0 + 2 < 3 and gives "A", while "%4" stays "%4".
      if (s[k] == '+') {
        r.push_back(' ');
      } else if (s[k] == '%' && k + 2 < s.size()) {
        r.push_back(static_cast<char>(std::stoi(s.substr(k + 1, 2), nullptr, 16)));
        k += 2;
      } else {
        r.push_back(s[k]);
      }
    }
    return r;
  };
  // Splitting comes before unescaping, so an encoded "%26" or "%3D" stays inside its value. Just
  // the first '=' separates key and value, a key without '=' gets an empty value, and a repeated
  // key keeps its last value.
  for (auto& pair : split(text, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    out[unescape(pair.substr(0, eq))] =
        eq == std::string::npos ? "" : unescape(pair.substr(eq + 1));
  }
  return out;
}

FakePlatforms::FakePlatforms(const fs::path& dir) : dir_(dir), ca_(dir / "ca.crt") {
  // Without this, writing to a socket whose client has gone would kill the whole test process; now
  // the write fails and Tls::write() returns false.
  std::signal(SIGPIPE, SIG_IGN);  // peers that hang up are part of the tests
  fs::create_directories(dir_);
  const auto d = dir_.string();
  // The steps depend on each other: the CA key and certificate must exist before the leaf request
  // can be signed with them, and the leaf files before the TLS context loads them.
  sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
     "/CN=Fake-Platforms-CA"
     " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
     "-keyout " +
     d + "/ca.key -out " + d + "/ca.crt");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it below.
  std::ofstream(dir_ / "leaf.ext")
      << "subjectAltName=" << kNames << "\nextendedKeyUsage=serverAuth\n";
  sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=platforms "
     "-keyout " +
     d + "/leaf.key -out " + d + "/leaf.csr");
  sh("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.crt -CAkey " + d +
     "/ca.key -CAcreateserial -days 2" + " -extfile " + d + "/leaf.ext -out " + d + "/leaf.crt");
  ::setenv("SSL_CERT_FILE", ca_.c_str(), 1);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, (dir_ / "leaf.crt").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir_ / "leaf.key").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("fake platforms: certificate");
  ssl_ctx_ = ctx;

  // Close-on-exec keeps the listening socket out of child processes, which could otherwise hold
  // the port open after this object is gone.
  listen_fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(443);
  addr.sin6_addr = in6addr_loopback;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("fake platforms: cannot listen on [::1]:443");
  // Started last, because a connection may arrive at once and serve() needs ssl_ctx_ and the
  // listening socket to be ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakePlatforms::~FakePlatforms() {
  // Set before the shutdown below, so that when accept4() fails because of it, accept_loop() sees
  // the flag and returns.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, nothing adds to threads_ or open_fds_ any more, so the loops
  // below see the final set of connections.
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(connections_mutex_);
    // Wakes threads blocked in a read, such as those of the silent host. The descriptors are not
    // closed here, since finish() in serve() does that.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined after the lock is released: each thread takes connections_mutex_ in finish(), so
  // joining under it would deadlock. The TLS context is freed after the last thread that uses it.
  for (auto& t : threads_) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void FakePlatforms::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Held over both steps, so the descriptor is listed before its thread can remove it. A
    // connection that ends at once waits in finish() until this lock is released.
    std::lock_guard lock(connections_mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

std::vector<Seen> FakePlatforms::requests() {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<Seen> FakePlatforms::requests_to(const std::string& host, const std::string& path) {
  std::vector<Seen> out;
  // Filters a copy made by requests(), which takes and releases mutex_ itself. Taking mutex_
  // around this loop would lock it twice. The query is cut off first, so "/token?x=1" matches
  // "/token".
  for (auto& s : requests())
    if (s.host == host && s.target.substr(0, s.target.find('?')) == path) out.push_back(s);
  return out;
}

std::string FakePlatforms::google_token() {
  std::lock_guard lock(mutex_);
  return last_google_token_;
}

// Adds the token to the accepted list as well as remembering it as the last one. It locks mutex_,
// so it must not be called from route() or its handlers, which run with that lock held.
std::string FakePlatforms::issue_google_token() {
  std::lock_guard lock(mutex_);
  last_google_token_ = "ya29.a0" + random_text(100);
  google_tokens_.push_back(last_google_token_);
  return last_google_token_;
}

int FakePlatforms::tls_connections(const std::string& sni) {
  std::lock_guard lock(mutex_);
  // Indexing adds a zero entry for a name not seen yet, so the answer is 0 rather than an error.
  // That makes this a write, which needs the lock.
  return sni_[sni];
}

// Handles one connection from the TLS handshake to the close, on its own thread. Its exits go
// through finish(), so the socket is released and taken off the list once.
void FakePlatforms::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  Tls io{ssl};
  auto finish = [&] {
    SSL_free(ssl);
    // Removing and closing happen under one lock. Otherwise the destructor could shut down a
    // descriptor number that had already been closed and reused. SSL_free() does not close a
    // descriptor set with SSL_set_fd(), hence the explicit close.
    std::lock_guard lock(connections_mutex_);
    open_fds_.remove(fd);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return finish();
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  const std::string sni = name ? name : "";
  {
    // Counted after SSL_accept() succeeds, so a client that rejects the certificate does not show
    // up in tls_connections(). Clients that send no name are counted under the empty string.
    std::lock_guard lock(mutex_);
    ++sni_[sni];
  }
  std::string in;
  if (sni == "closing.ingest.test") return finish();
  if (sni == "silent.ingest.test") {
    // Keeps reading and answers nothing, until the client hangs up or the destructor shuts the
    // socket down.
    while (io.read_some(in)) {
    }
    return finish();
  }
  // Success means at least one byte, so in[0] below is valid. The bytes stay in the buffer for
  // whichever protocol is chosen.
  if (!io.read_some(in)) return finish();

  if (static_cast<unsigned char>(in[0]) == 0x03) {  // C0: an RTMP client
    rtmp::Handshake handshake(rtmp::Role::server);
    auto first = handshake.start();
    io.write(std::string(first.begin(), first.end()));
    // The first pass feeds the bytes that chose this branch, and later passes feed newly read
    // ones. The buffer is cleared after each feed so that no byte reaches the handshake twice.
    for (;;) {
      auto step = handshake.feed({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()});
      in.clear();
      if (!step.response.empty()) io.write(std::string(step.response.begin(), step.response.end()));
      if (step.status == rtmp::HandshakeStatus::failed) return finish();
      if (step.status == rtmp::HandshakeStatus::completed) {
        // Counted before the read loop below, so a test can see the finished handshake while the
        // client is still connected.
        ++handshakes_;
        // Bytes that arrived together with the end of the handshake are already the client's next
        // data. They are added here and the rest in the loop, so the total does not depend on how
        // the data was cut into reads.
        after_handshake_ += static_cast<int>(step.remaining.size());
        while (io.read_some(in)) {
          after_handshake_ += static_cast<int>(in.size());
          in.clear();
        }
        return finish();
      }
      if (!io.read_some(in)) return finish();
    }
  }

  // HTTP/1.1, one request per connection.
  std::size_t end;
  // The blank line may arrive over several reads, so the whole buffer is searched again after
  // each. On exit, end is the offset of the terminator and the body starts at end + 4.
  while ((end = in.find("\r\n\r\n")) == std::string::npos)
    if (!io.read_some(in)) return finish();
  Seen request;
  std::size_t content_length = 0;
  {
    auto lines = split(in.substr(0, end), '\n');
    std::stringstream first(lines[0]);
    // Takes the first two words of the request line; the HTTP version after them is ignored.
    first >> request.method >> request.target;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      auto line = lines[k];
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Header names are case-insensitive, so they are lowered before comparing; values keep their
      // case, which matters for tokens.
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Drops a port, so "graph.facebook.com:443" is recorded and routed as "graph.facebook.com".
      if (key == "host") request.host = value.substr(0, value.find(':'));
      if (key == "authorization") request.authorization = value;
      if (key == "content-length") content_length = std::stoul(value);
    }
  }
  // Some or all of the body may have come with the headers, so this reads just what is still
  // needed. Without a Content-Length header the length stays 0 and the body is empty.
  while (in.size() < end + 4 + content_length)
    if (!io.read_some(in)) return finish();
  request.body = in.substr(end + 4, content_length);
  {
    // Recorded before any answer is sent, so a test that has received its response will find the
    // request in requests().
    std::lock_guard lock(mutex_);
    seen_.push_back(request);
  }
  bool endless = false;
  {
    std::lock_guard lock(mutex_);
    // Looked up before route(), so an endless answer wins over an override for the same host and
    // path.
    endless = account_.endless_chunk_line.count(
                  request.host + " " + request.target.substr(0, request.target.find('?'))) > 0;
  }
  if (endless) {
    // 200, chunked, and a chunk-size line (with an extension) that never ends:
    // written until the client hangs up, at most kEndlessCap bytes.
    if (io.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n1;x=")) {
      const std::string filler(64 * 1024, 'a');
      // The write runs in the loop condition, outside the lock, so a slow client does not block
      // the other users of mutex_. With 64 KiB pieces the cap is reached after 8192 writes. The
      // count is updated after each successful write, so endless_sent() can be polled meanwhile.
      for (std::size_t sent = 0; sent < kEndlessCap && io.write(filler); sent += filler.size()) {
        std::lock_guard lock(mutex_);
        endless_sent_ = sent + filler.size();
      }
    }
    return finish();
  }
  // route() takes mutex_ itself, so no lock may be held here.
  Answer answer = route(request);
  std::string reason = answer.status == 200 ? "OK" : answer.status == 302 ? "Found" : "Error";
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\n";
  if (!answer.location.empty()) out += "Location: " + answer.location + "\r\n";
  out += "Content-Type: " + answer.content_type +
         "\r\nContent-Length: " + std::to_string(answer.body.size()) +
         "\r\nConnection: close\r\n\r\n" + answer.body;
  io.write(out);
  // Sends the TLS close notification, so the client can tell the end of the answer from a cut
  // connection.
  SSL_shutdown(ssl);
  finish();
}

FakePlatforms::Answer FakePlatforms::route(const Seen& r) {
  const std::string path = r.target.substr(0, r.target.find('?'));
  const auto q = decode_form(
      r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1));
  // Held for the whole dispatch, because the handlers read the account and change the codes and
  // tokens. mutex_ is not recursive, so they must not call the public methods that lock it.
  std::lock_guard lock(mutex_);
  // Overrides come first and skip the method, token and parameter checks. The key is host, space
  // and path without the query, such as "oauth2.googleapis.com /token".
  if (auto o = account_.overrides.find(r.host + " " + path); o != account_.overrides.end())
    return {o->second.first, o->second.second};
  if (r.host == "accounts.google.com" && path == "/o/oauth2/v2/auth" && r.method == "GET")
    return google_authorize(q);
  if (r.host == "oauth2.googleapis.com" && path == "/token" && r.method == "POST")
    return google_token_exchange(decode_form(r.body));
  if (r.host == "openidconnect.googleapis.com" && path == "/v1/userinfo") {
    const std::string token =
        r.authorization.rfind("Bearer ", 0) == 0 ? r.authorization.substr(7) : "";
    if (std::find(google_tokens_.begin(), google_tokens_.end(), token) == google_tokens_.end() ||
        token.empty())
      return {
          401,
          Json{{"error", "invalid_request"}, {"error_description", "Invalid Credentials"}}.dump()};
    Json user{{"sub", "110248495921238986420"},
              {"picture", "https://lh3.googleusercontent.com/a/fake"}};
    // A null value leaves the member out altogether, so tests can show the client an answer
    // without it.
    if (!account_.email.is_null()) user["email"] = account_.email;
    if (!account_.email_verified.is_null()) user["email_verified"] = account_.email_verified;
    return {200, user.dump()};
  }
  if (r.host == "www.googleapis.com" && path.rfind("/youtube/v3/", 0) == 0)
    return youtube(r, path, q);
  if (r.host == "www.facebook.com" && path == "/v23.0/dialog/oauth") return facebook_dialog(q);
  if (r.host == "graph.facebook.com" && path.rfind("/v23.0/", 0) == 0) return graph(r, path, q);
  return {
      404, "<!DOCTYPE html><title>Error 404 (Not Found)</title>", {}, "text/html; charset=UTF-8"};
}

FakePlatforms::Answer FakePlatforms::google_authorize(const std::map<std::string, std::string>& q) {
  auto get = [&](const char* k) { return q.count(k) ? q.at(k) : std::string(); };
  const std::string redirect = get("redirect_uri");
  // Checks the parameters before looking at deny, so a malformed request gets the 400 page even
  // when the user is set to refuse.
  if (get("client_id").empty() || get("response_type") != "code" ||
      redirect.rfind("http://127.0.0.1:", 0) != 0 || get("code_challenge_method") != "S256" ||
      get("code_challenge").size() != 43 || get("scope").empty())
    return {400,
            "<!DOCTYPE html><title>Error 400: invalid_request</title>",
            {},
            "text/html; charset=utf-8"};
  if (account_.deny)
    return {302, "", redirect + "?error=access_denied&state=" + escape(get("state"))};
  const std::string code = "4/0A" + random_text(60);
  // Keeps what the token request must repeat or prove: the client, the redirect address and the
  // PKCE challenge. The state is not kept, just echoed in the redirect.
  codes_[code] = Grant{get("client_id"), redirect, get("code_challenge")};
  return {302, "",
          redirect + "?state=" + escape(get("state")) + "&code=" + escape(code) +
              "&scope=email%20openid%20https://www.googleapis.com/auth/"
              "youtube.readonly&authuser=0&prompt=consent"};
}

FakePlatforms::Answer FakePlatforms::google_token_exchange(
    const std::map<std::string, std::string>& f) {
  auto get = [&](const char* k) { return f.count(k) ? f.at(k) : std::string(); };
  auto error = [](int status, const char* code, const char* text) {
    return Answer{status, Json{{"error", code}, {"error_description", text}}.dump()};
  };
  // The checks below run in a fixed order, and the first failure decides the error a client sees.
  // A request to refresh a token ends here, as just the authorization code grant is served.
  if (get("grant_type") != "authorization_code")
    return error(400, "unsupported_grant_type", "Invalid grant_type: ");
  auto grant = codes_.find(get("code"));
  if (grant == codes_.end()) return error(400, "invalid_grant", "Malformed auth code.");
  if (get("client_id") != grant->second.client || get("client_secret") != account_.google_secret)
    return error(401, "invalid_client", "Unauthorized");
  if (get("redirect_uri") != grant->second.redirect)
    return error(400, "redirect_uri_mismatch", "Bad Request");
  if (base64url_sha256(get("code_verifier")) != grant->second.challenge)
    return error(400, "invalid_grant", "Invalid code verifier.");
  // Reached after all checks have passed, so a failed attempt leaves the code usable, while a
  // second use after success gets invalid_grant.
  codes_.erase(grant);
  // Repeats the steps of issue_google_token() in place, because mutex_ is already held here and
  // that method would lock it again.
  last_google_token_ = "ya29.a0" + random_text(100);
  google_tokens_.push_back(last_google_token_);
  return {200, Json{{"access_token", last_google_token_},
                    {"expires_in", 3599},
                    {"refresh_token", "1//0g" + random_text(90)},
                    {"scope",
                     "https://www.googleapis.com/auth/youtube.readonly openid "
                     "https://www.googleapis.com/auth/userinfo.email"},
                    {"token_type", "Bearer"},
                    {"id_token", "eyJhbGciOiJSUzI1NiJ9." + random_text(40) + "." + random_text(40)}}
                   .dump()};
}

FakePlatforms::Answer FakePlatforms::youtube(const Seen& r, const std::string& path,
                                             const std::map<std::string, std::string>& q) {
  const std::string token =
      r.authorization.rfind("Bearer ", 0) == 0 ? r.authorization.substr(7) : "";
  if (token.empty() ||
      std::find(google_tokens_.begin(), google_tokens_.end(), token) == google_tokens_.end())
    return {
        401,
        google_error(
            401,
            "Request had invalid authentication credentials. Expected OAuth 2 access token, login "
            "cookie or other valid authentication credential.",
            "authError", "UNAUTHENTICATED")
            .dump()};
  // Tested after the token, so a request lacking both gets the 401.
  if (!q.count("part"))
    return {400, google_error(400, "'part'", "required", "INVALID_ARGUMENT").dump()};
  Json items = Json::array();
  Json page{{"etag", "fakeEtag" + random_text(8)}};
  if (path == "/youtube/v3/liveBroadcasts") {
    const std::string wanted = q.count("broadcastStatus") ? q.at("broadcastStatus") : "";
    if (wanted.empty() && !q.count("mine") && !q.count("id"))
      return {400,
              google_error(400, "No filter selected. Expected one of: mine, id, broadcastStatus",
                           "missingRequiredParameter", "INVALID_ARGUMENT")
                  .dump()};
    for (auto& b : account_.broadcasts) {
      // An empty status or "all" keeps each broadcast; another value must equal the stored status,
      // so "active" drops the upcoming ones.
      if (wanted != "all" && !wanted.empty() && b.status != wanted) continue;
      Json item{{"kind", "youtube#liveBroadcast"}, {"etag", "b" + b.id}, {"id", b.id}};
      if (has_part(q, "snippet")) {
        Json snippet{{"publishedAt", "2026-12-01T10:00:00Z"},
                     {"channelId", "UCfakeChannel0123456789"},
                     {"description", ""},
                     {"thumbnails", Json::object()},
                     {"scheduledStartTime", b.scheduled},
                     {"isDefaultBroadcast", false},
                     {"liveChatId", "KicKGFVDZmFrZQ"}};
        if (!b.title.is_null()) snippet["title"] = b.title;
        item["snippet"] = snippet;
      }
      if (has_part(q, "status"))
        item["status"] = {{"lifeCycleStatus", b.status == "active" ? "live" : "ready"},
                          {"privacyStatus", b.privacy},
                          {"recordingStatus", b.status == "active" ? "recording" : "notRecording"},
                          {"madeForKids", false},
                          {"selfDeclaredMadeForKids", false}};
      if (has_part(q, "contentDetails")) {
        Json details{
            {"enableEmbed", true},
            {"enableDvr", true},
            {"recordFromStart", true},
            {"monitorStream", {{"enableMonitorStream", true}, {"broadcastStreamDelayMs", 0}}}};
        // A broadcast without a bound stream lacks both members instead of carrying null ones.
        if (!b.bound.is_null()) {
          details["boundStreamId"] = b.bound;
          details["boundStreamLastUpdateTimeMs"] = "2026-12-01T10:00:00Z";
        }
        item["contentDetails"] = details;
      }
      items.push_back(item);
    }
    page["kind"] = "youtube#liveBroadcastListResponse";
  } else if (path == "/youtube/v3/liveStreams") {
    std::vector<std::string> ids;
    if (q.count("id")) ids = split(q.at("id"), ',');
    for (auto& s : account_.streams) {
      // With an id list, just the listed streams pass. Without one, "mine" must be present, or the
      // answer is a 200 with an empty list. An empty "id=" counts as no list, since split() gives
      // no parts for it.
      if (!ids.empty() && std::find(ids.begin(), ids.end(), s.id) == ids.end()) continue;
      if (ids.empty() && !q.count("mine")) continue;
      Json item{{"kind", "youtube#liveStream"}, {"etag", "s" + s.id}, {"id", s.id}};
      if (has_part(q, "snippet"))
        item["snippet"] = {{"publishedAt", "2026-11-01T10:00:00Z"},
                           {"channelId", "UCfakeChannel0123456789"},
                           {"title", s.title},
                           {"description", ""},
                           {"isDefaultStream", false}};
      if (has_part(q, "cdn"))
        item["cdn"] = {
            {"ingestionType", "rtmp"},
            {"ingestionInfo",
             {{"streamName", s.stream_name},
              {"ingestionAddress", "rtmp://a.rtmp.youtube.com/live2"},
              {"backupIngestionAddress", "rtmp://b.rtmp.youtube.com/live2?backup=1"},
              {"rtmpsIngestionAddress", s.ingest},
              {"rtmpsBackupIngestionAddress", "rtmps://b.rtmps.youtube.com/live2?backup=1"}}},
            {"resolution", "variable"},
            {"frameRate", "variable"}};
      if (has_part(q, "status"))
        item["status"] = {{"streamStatus", s.status},
                          {"healthStatus", {{"status", s.status == "active" ? "good" : "noData"}}}};
      items.push_back(item);
    }
    page["kind"] = "youtube#liveStreamListResponse";
    if (account_.streams_next_page) page["nextPageToken"] = "CDIQAA";
  } else {
    return {404, google_error(404, "Not Found", "notFound", "NOT_FOUND").dump()};
  }
  // Counts the items left after filtering, not the streams or broadcasts in the account.
  page["pageInfo"] = {{"totalResults", items.size()}, {"resultsPerPage", 50}};
  page["items"] = items;
  return {200, page.dump()};
}

FakePlatforms::Answer FakePlatforms::facebook_dialog(const std::map<std::string, std::string>& q) {
  auto get = [&](const char* k) { return q.count(k) ? q.at(k) : std::string(); };
  const std::string redirect = get("redirect_uri");
  if (get("client_id") != account_.facebook_app || redirect.rfind("http://127.0.0.1:", 0) != 0)
    return {400, "<html><body>Invalid App ID</body></html>", {}, "text/html; charset=utf-8"};
  if (account_.deny)
    return {302, "",
            redirect +
                "?error=access_denied&error_code=200&error_description=Permissions+error&error_"
                "reason=user_denied"
                "&state=" +
                escape(get("state")) + "#_=_"};
  const std::string code = "AQ" + random_text(80);
  // A missing challenge is stored as an empty string. The exchange in graph() then fails, because
  // the hash it compares with is 43 characters long.
  codes_[code] = Grant{get("client_id"), redirect, get("code_challenge")};
  return {302, "", redirect + "?code=" + escape(code) + "&state=" + escape(get("state")) + "#_=_"};
}

FakePlatforms::Answer FakePlatforms::graph(const Seen& r, const std::string& path,
                                           const std::map<std::string, std::string>& q) {
  const std::string token =
      r.authorization.rfind("Bearer ", 0) == 0 ? r.authorization.substr(7) : "";
  // Cuts an object down to the requested fields, as a comma-separated list, with "id" alone as the
  // default. Unknown names are skipped and "id" is added in any case: "fields=name" on a page
  // gives name and id.
  auto fields = [&](const Json& full) {
    Json out = Json::object();
    std::vector<std::string> wanted =
        q.count("fields") ? split(q.at("fields"), ',') : std::vector<std::string>{"id"};
    for (auto& f : wanted)
      if (full.contains(f)) out[f] = full[f];
    if (full.contains("id")) out["id"] = full["id"];
    return out;
  };
  // This endpoint takes its credentials from the form body, not from the bearer token, so it is
  // handled before the token checks. The application is checked first, then the code, the redirect
  // address and the PKCE verifier.
  if (path == "/v23.0/oauth/access_token") {
    const auto f = decode_form(r.body);
    auto get = [&](const char* k) { return f.count(k) ? f.at(k) : std::string(); };
    if (get("client_id") != account_.facebook_app)
      return {400,
              graph_error("Error validating application. Invalid application ID.", 101).dump()};
    if (get("client_secret") != account_.facebook_secret)
      return {400, graph_error("Error validating client secret.", 1).dump()};
    auto grant = codes_.find(get("code"));
    if (grant == codes_.end())
      return {400, graph_error("Invalid verification code format.", 100).dump()};
    if (get("redirect_uri") != grant->second.redirect)
      return {
          400,
          graph_error(
              "Error validating verification code. Please make sure your redirect_uri is identical "
              "to the one you used in the OAuth dialog request",
              100)
              .dump()};
    if (base64url_sha256(get("code_verifier")) != grant->second.challenge)
      return {400, graph_error("Invalid code verifier.", 100).dump()};
    // As with Google, the code is used up just on success. The new user token is stored so that
    // me/accounts accepts it.
    codes_.erase(grant);
    const std::string user = "EAAG" + random_text(120);
    facebook_user_tokens_.push_back(user);
    return {200,
            Json{{"access_token", user}, {"token_type", "bearer"}, {"expires_in", 5183944}}.dump()};
  }
  const Json cursors{{"before", "QVFIUmFha2Vfb"}, {"after", "QVFIUmFha2Vfc"}};
  if (path == "/v23.0/me/accounts") {
    // Needs a user token issued by the exchange above; a page token is refused here.
    if (std::find(facebook_user_tokens_.begin(), facebook_user_tokens_.end(), token) ==
        facebook_user_tokens_.end())
      return {400,
              graph_error("Invalid OAuth access token - Cannot parse access token", 190).dump()};
    Json data = Json::array();
    for (auto& p : account_.pages)
      data.push_back(fields(Json{{"id", p.id},
                                 {"access_token", p.token},
                                 {"name", "Página " + p.id},
                                 {"category", "Media"}}));
    Json paging{{"cursors", cursors}};
    if (account_.pages_next)
      paging["next"] =
          "https://graph.facebook.com/v23.0/1000/accounts?limit=25&after=QVFIUmFha2Vfc";
    return {200, Json{{"data", data}, {"paging", paging}}.dump()};
  }
  for (auto& p : account_.pages) {
    // The request path has not been percent-decoded, so the page ID is escaped before comparing
    // the two.
    if (path != "/v23.0/" + escape(p.id) + "/live_videos") continue;
    // Wants this page's own token, which clients get from me/accounts by asking for the
    // access_token field. A user token gets error 210.
    if (token != p.token)
      return {400,
              graph_error("(#210) A page access token is required to request this resource.", 210)
                  .dump()};
    Json data = Json::array();
    for (auto& v : p.videos) {
      Json full{{"id", v.id}, {"status", v.status}, {"secure_stream_url", v.secure_stream_url}};
      // A null title is left out, so fields() skips it even when the client asks for it.
      if (!v.title.is_null()) full["title"] = v.title;
      data.push_back(fields(full));
    }
    Json paging{{"cursors", cursors}};
    if (p.videos_next)
      paging["next"] =
          "https://graph.facebook.com/v23.0/" + p.id + "/live_videos?after=QVFIUmFha2Vfc";
    return {200, Json{{"data", data}, {"paging", paging}}.dump()};
  }
  // Reached when the path names neither a known endpoint nor a page in the account.
  return {400, graph_error("Unsupported get request. Object with ID does not exist", 100).dump()};
}

}  // namespace fake_platforms
