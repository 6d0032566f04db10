// Faithful fakes of the platform endpoints the program talks to, on [::1]:443
// inside the test's namespace (netns-hosts-run points the real host names
// there), with one certificate for every name from a throwaway CA trusted only
// through SSL_CERT_FILE:
//   accounts.google.com        OAuth 2.0 authorization (redirects to the loopback callback)
//   oauth2.googleapis.com      token endpoint (code, client, redirect URI and PKCE S256 checked)
//   openidconnect.googleapis.com  /v1/userinfo
//   www.googleapis.com         YouTube Data API v3 liveBroadcasts.list, liveStreams.list
//   www.facebook.com           the OAuth dialog of Graph API v23.0
//   graph.facebook.com         v23.0 oauth/access_token, me/accounts, {page}/live_videos
//   a.rtmps.youtube.com, live-api-s.facebook.com  RTMPS ingest: the server side of the RTMP
//   handshake silent.ingest.test         accepts TLS, never says a word closing.ingest.test closes
//   right after TLS
// Answers follow the platforms' API reference: field names, nesting, paging
// members and error bodies.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_platforms {

using Json = nlohmann::json;

struct Broadcast {
  std::string id;                   // the video ID
  Json title = "Evento";            // null: the snippet has no title
  std::string status = "upcoming";  // "active" or "upcoming"
  Json bound = nullptr;             // contentDetails.boundStreamId (null: absent)
  std::string privacy = "unlisted";
  std::string scheduled = "2027-01-02T20:00:00Z";
};

struct LiveStream {
  std::string id;
  std::string title = "Señal principal";
  std::string stream_name;  // the stream key
  std::string ingest = "rtmps://a.rtmps.youtube.com/live2";
  std::string status = "inactive";  // streamStatus
};

struct LiveVideo {
  std::string id;
  Json title = "Directo";
  std::string status = "UNPUBLISHED";
  std::string secure_stream_url;
};

struct Page {
  std::string id;
  std::string token;
  std::vector<LiveVideo> videos;
  bool videos_next = false;
};

struct Account {
  std::string google_secret = "GOCSPX-fake-desktop-secret-7Qk2";
  Json email_verified = true;
  Json email = "producer@example.com";
  std::vector<Broadcast> broadcasts;
  std::vector<LiveStream> streams;
  bool streams_next_page = false;
  bool deny = false;  // the user refuses access in the browser

  std::string facebook_app = "4455667788990011";
  std::string facebook_secret = "fb-app-secret-0a1b2c3d4e5f";
  std::vector<Page> pages;
  bool pages_next = false;

  // "host path" -> (status, body): answers given instead of the fake's own.
  std::map<std::string, std::pair<int, std::string>> overrides;
  // "host path": answered 200, chunked, with a chunk-size line that never ends.
  std::set<std::string> endless_chunk_line;
};

struct Seen {
  std::string method, host, target, authorization, body;
};

class FakePlatforms {
 public:
  // Certificates under `dir`; SSL_CERT_FILE points at the CA from now on.
  explicit FakePlatforms(const std::filesystem::path& dir);
  ~FakePlatforms();

  template <class F>
  void with(F f) {
    std::lock_guard lock(mutex_);
    f(account_);
  }
  std::vector<Seen> requests();
  // Requests for `host` whose path (without query) is `path`.
  std::vector<Seen> requests_to(const std::string& host, const std::string& path);
  std::string google_token();  // the last access token issued by the Google token endpoint
  // A token the Google fakes accept, as if a sign-in had happened before.
  std::string issue_google_token();
  int rtmp_handshakes() const { return handshakes_; }
  int rtmp_bytes_after_handshake() const { return after_handshake_; }
  int tls_connections(const std::string& sni);
  std::filesystem::path ca() const { return ca_; }
  // Bytes of the last endless chunk line written so far.
  std::size_t endless_sent() {
    std::lock_guard lock(mutex_);
    return endless_sent_;
  }
  // An endless answer stops here even if the client keeps reading.
  static constexpr std::size_t kEndlessCap = 512u * 1024 * 1024;

 private:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;
    std::string content_type = "application/json; charset=UTF-8";
  };
  void accept_loop();
  void serve(int fd);
  Answer route(const Seen& request);
  Answer google_authorize(const std::map<std::string, std::string>& q);
  Answer google_token_exchange(const std::map<std::string, std::string>& form);
  Answer youtube(const Seen& request, const std::string& path,
                 const std::map<std::string, std::string>& q);
  Answer facebook_dialog(const std::map<std::string, std::string>& q);
  Answer graph(const Seen& request, const std::string& path,
               const std::map<std::string, std::string>& q);

  std::filesystem::path dir_, ca_;
  std::mutex mutex_;
  Account account_;
  std::vector<Seen> seen_;
  std::map<std::string, int> sni_;
  struct Grant {
    std::string client, redirect, challenge;
  };
  std::map<std::string, Grant> codes_;
  std::vector<std::string> google_tokens_, facebook_user_tokens_;
  std::string last_google_token_;
  std::size_t endless_sent_ = 0;
  std::atomic<int> handshakes_{0}, after_handshake_{0};

  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex connections_mutex_;
  std::list<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
  void* ssl_ctx_ = nullptr;
};

// Form decoding for the fakes ("+" and percent escapes).
std::map<std::string, std::string> decode_form(const std::string& text);

}  // namespace fake_platforms
