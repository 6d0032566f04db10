// The `oauth` command against the platform fakes, with the fake browser:
// Google (i = 0) and Facebook (i = 1), the loopback callback, the token
// exchange and what each profile stores. Secrets are compared, never printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "accounts_fixture.hpp"
#include "accounts_support.hpp"
#include "bus_session.hpp"
#include "child_process.hpp"
#include "core/commands.hpp"
#include "fake_platforms.hpp"
#include "fake_portal.hpp"
#include "loopback_socket.hpp"
#include "platforms/accounts.hpp"
#include "platforms/google_token.hpp"
#include "platforms/https.hpp"
#include "platforms/oauth_profile.hpp"
#include "platforms/url_opener.hpp"

namespace {

using namespace accounts_test;
using fake_platforms::Json;

// Stream key that one_stream() gives the fake stream by default. The success test expects the same
// constant as the second element of the stored "youtube" record, so both sides have to change
// together.
const std::string kKey = "abcd-efgh-ijkl-mnop-qrst";

using test_support::connect_to;
using test_support::read_to_end;

// Holds 127.0.0.1:port as another program would.
struct PortHolder {
  int fd;
  // The port is bound and listening on loopback before the constructor returns, so a sign-in begun
  // afterwards finds it taken. It stays taken until the holder goes out of scope.
  explicit PortHolder(unsigned short port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
      throw std::runtime_error("hold port");
  }
  ~PortHolder() { ::close(fd); }
};

// Folds the record and the error into one string, so a single comparison covers both outcomes: a
// record that is not there reads as "<EMPTY>", while one that exists reads as its own text.
std::string stored(const std::string& record) {
  auto v = vault::get(record);
  return v ? *v : "<" + v.error() + ">";
}

class SignIn : public AccountsTest {
 protected:
  SignIn() : AccountsTest("signin") {}

  // Read from the fake at the moment of the call, not remembered: a test that has changed the
  // account gets the changed value here. This matters in the failure tables.
  std::string google_secret() { return account(&fake_platforms::Account::google_secret); }
  std::string facebook_secret() { return account(&fake_platforms::Account::facebook_secret); }
  std::string facebook_app() { return account(&fake_platforms::Account::facebook_app); }
  // Same command as oauth() of the base fixture, but it returns while the sign-in is still
  // running. Tests pair it with browser.hold() so that they can act between the opening of the
  // address and the callback.
  std::future<core::Answer> start_oauth(std::uint32_t i, std::string client, std::string secret) {
    core::OauthArgs args{i, std::move(client), std::move(secret)};
    return start(runtime, platforms::oauth_command(std::move(args)));
  }
  // Replaces the whole list, so the account has exactly one stream afterwards. With no events and
  // a single stream the sign-in has nothing to ask and can store the destination at once.
  void one_stream(const std::string& key = kKey) {
    fake.with([&](auto& a) { a.streams = {{"stream-1", "Señal principal", key}}; });
  }
  // One page with one live video, the only combination that Facebook sign-in completes without a
  // choice. The page token is spelled out again where the Authorization header of the video
  // request is checked.
  void one_page(const std::string& secure_stream_url) {
    fake.with([&](auto& a) {
      a.pages = {{"104857600123",
                  "EAAPage" + std::string(40, 'p'),
                  {{"9001", "Directo del viernes", "UNPUBLISHED", secure_stream_url}}}};
    });
  }
  // The loopback port in the first address the browser was handed.
  unsigned short callback_port() {
    return static_cast<unsigned short>(
        std::stoi(query_of(browser.urls().at(0))["redirect_uri"].substr(17)));
  }
  // No token, code, secret or verifier in what the command returned.
  void expect_clean(const core::Answer& a) {
    // Covers both outcomes: the JSON of a success and the error code of a failure go through the
    // same search.
    const std::string text = a ? a->dump() : a.error();
    // An empty secret is skipped because find("") matches at position 0 of any text and would fail
    // the check for no reason.
    for (const auto& secret : {google_secret(), facebook_secret(), fake.google_token()})
      EXPECT_TRUE(secret.empty() || text.find(secret) == std::string::npos);
    // The codes come from the redirects that the fake browser recorded. A redirect without a code,
    // as after a refusal, yields an empty string and is skipped in the same way.
    for (const auto& r : browser.redirects()) {
      auto code = query_of(r)["code"];
      EXPECT_TRUE(code.empty() || text.find(code) == std::string::npos);
    }
  }
};

TEST_F(SignIn, UnknownIndexOrEmptyFacebookClientBeforeAnySocket) {
  PortHolder taken(49179);  // binding first would answer CALLBACK instead
  // Indexes 2 and 7 belong to neither platform, and index 1 is Facebook without a client id. With
  // the Facebook port occupied, an answer of CLIENT shows that the arguments were judged first.
  for (auto [i, client] :
       std::vector<std::pair<std::uint32_t, std::string>>{{2, "x"}, {7, ""}, {1, ""}}) {
    auto a = oauth(i, client, "secret");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "CLIENT") << i;
  }
  EXPECT_TRUE(browser.urls().empty());
}

TEST_F(SignIn, GoogleWithoutAnySecretIsGoogleSetupAndOpensNothing) {
  auto a = oauth(0, "", "");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "GOOGLE_SETUP");
  // Second case: the vault now fails every read. A secret that cannot be read must give the same
  // answer as one that is missing, and still open no browser.
  store->fail_all(vault::MemoryStore::Op::read, true);
  auto unreadable = oauth(0, "", "");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "GOOGLE_SETUP");
  EXPECT_TRUE(browser.urls().empty());
}

TEST_F(SignIn, GoogleWithOneStreamStoresDestinationZero) {
  one_stream();
  // The client id passed for Google has no effect: further down, the authorization URL is checked
  // to carry google_client_id() instead.
  auto a = oauth(0, "ignored-client-id", google_secret());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, (Json{{"email", "producer@example.com"},
                      {"title", "Señal principal"},
                      {"status", "inactive"},
                      {"ready", true}}));
  EXPECT_TRUE(
      stored("youtube") ==
      Json::array({"rtmps://a.rtmps.youtube.com/live2", kKey}).dump());  // keys are never printed
  // EXPECT_EQ prints both operands when it fails, so secrets, keys and tokens are compared inside
  // EXPECT_TRUE, which reports only that the comparison was false.
  EXPECT_TRUE(stored("google-desktop") == google_secret());
  // The result has two layers, the read itself and whether a token is present. Both are asserted
  // before the double dereference below.
  auto held = platforms::google_token();
  ASSERT_TRUE(held && *held);
  EXPECT_TRUE(**held == fake.google_token());
  expect_clean(a);

  // The browser got the authorization URL with our client, and the page.
  ASSERT_EQ(browser.urls().size(), 1u);
  auto q = query_of(browser.urls()[0]);
  EXPECT_EQ(q["client_id"], std::string(platforms::google_client_id()));
  EXPECT_TRUE(browser.urls()[0].ends_with("&access_type=offline"));
  // The browser is a process of its own and may still be writing its files when the command
  // returns, so its answer is read only after its done file has appeared.
  ASSERT_TRUE(test_support::eventually([&] { return browser.finished(); }, 5s));
  EXPECT_EQ(browser.answer(), "Vuelve a VARNEK RELAYDECK.");

  // The token form in order, with the redirect URI of the authorization URL.
  auto exchange = fake.requests_to("oauth2.googleapis.com", "/token");
  ASSERT_EQ(exchange.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test: client_id must be
  // the first field of the form.
  EXPECT_EQ(exchange[0].body.rfind("client_id=", 0), 0u);
  const auto form = fake_platforms::decode_form(exchange[0].body);
  EXPECT_EQ(form.at("redirect_uri"), q["redirect_uri"]);
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  // The exchange itself goes out without an Authorization header, whereas the calls to the two API
  // hosts checked next must carry the access token it returned.
  EXPECT_TRUE(exchange[0].authorization.empty());
  for (auto& r : fake.requests()) {
    const bool google_api =
        r.host == "www.googleapis.com" || r.host == "openidconnect.googleapis.com";
    // Reads as an implication: a request to any other host passes, and one to the two API hosts
    // passes only with the bearer token. The failure message shows the target, never the header.
    EXPECT_TRUE(!google_api || r.authorization == "Bearer " + fake.google_token()) << r.target;
  }
  EXPECT_EQ(fake.requests_to("www.googleapis.com", "/youtube/v3/liveStreams").at(0).target,
            "/youtube/v3/liveStreams?part=snippet,status,cdn&mine=true&maxResults=50");

  // The next sign-in finds the secret in the vault.
  auto again = oauth(0, "", "");
  ASSERT_TRUE(again) << again.error();
}

TEST_F(SignIn, StrayRequestsAreDroppedUnansweredAndTheRightStateCompletes) {
  one_stream();
  // Holding the browser keeps the real callback back, so the listener is still waiting while the
  // stray connections below are made.
  browser.hold();
  auto pending = start_oauth(0, "", google_secret());
  ASSERT_TRUE(browser.wait_for_urls(1));
  const auto port = callback_port();

  // A wrong state with a code, a path with no query at all, and a code without a state. None of
  // them may end the sign-in or receive a single byte.
  const std::vector<std::string> strays{
      "GET /?state=wrong&code=stolen HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /?code=nostate HTTP/1.1\r\n\r\n",
  };
  for (const auto& request : strays) {
    int fd = connect_to(port);
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // read_to_end returns what arrived before the peer closed, so an empty string means that the
    // connection was dropped without an answer.
    EXPECT_EQ(read_to_end(fd), "") << request;
    ::close(fd);
  }
  // Silent for 2 s: closed without a word.
  const auto before = std::chrono::steady_clock::now();
  int silent = connect_to(port);
  EXPECT_EQ(read_to_end(silent), "");
  ::close(silent);
  const auto waited = std::chrono::steady_clock::now() - before;
  // The limit is 2 s; the lower bound leaves 100 ms of slack. The clock starts before connecting,
  // so the measured time includes the whole wait.
  EXPECT_GE(waited, 1900ms);
  // A wait of zero only polls: the command must still be running after all the strays, otherwise
  // one of them has ended it.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);

  browser.release();
  auto a = pending.get();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->value("ready", false), true);
  EXPECT_EQ(browser.answer(), "Vuelve a VARNEK RELAYDECK.");
}

TEST_F(SignIn, StrayClientsOnlyDelayTheCallbackByTheirLimits) {
  one_stream();
  browser.hold();
  auto pending = start_oauth(0, "", google_secret());
  ASSERT_TRUE(browser.wait_for_urls(1));
  const auto port = callback_port();
  const auto began = std::chrono::steady_clock::now();
  std::vector<int> fds;
  for (int k = 0; k < 5; ++k) fds.push_back(connect_to(port));  // say nothing
  // 8192 bytes without a line break never complete a request line, so these clients exercise the
  // handling of endless input, beside the five that send nothing.
  const std::string garbage(8192, 'x');
  for (int k = 0; k < 5; ++k) {
    int fd = connect_to(port);
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    fds.push_back(fd);
  }
  // Released only after all ten strays are connected, so the genuine callback arrives behind them.
  browser.release();
  auto a = pending.get();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  ASSERT_TRUE(a) << a.error();
  // The descriptors stay open until the sign-in is over. Closing them earlier would take the
  // strays out of the way and the test would prove nothing.
  for (int fd : fds) {
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
  std::printf("sign-in behind 5 silent and 5 garbage clients completed after %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_LT(took, 30s);
}

// Idle local clients are read side by side with the browser, each within its
// own limits: a crowd of them opened first neither queues the redirect nor
// pushes the sign-in past its 180 s.
TEST_F(SignIn, AHundredIdleConnectionsDoNotHoldTheCallback) {
  one_stream();
  browser.hold();
  auto pending = start_oauth(0, "", google_secret());
  ASSERT_TRUE(browser.wait_for_urls(1));
  const auto port = callback_port();
  std::vector<int> idle;
  for (int k = 0; k < 100; ++k) idle.push_back(connect_to(port));
  const auto began = std::chrono::steady_clock::now();
  browser.release();
  // Waiting 170 s stays below the sign-in's own 180 s, so a blocked callback fails here instead of
  // surfacing later as a timeout answer.
  ASSERT_EQ(pending.wait_for(170s), std::future_status::ready);
  auto a = pending.get();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  std::printf("sign-in behind 100 idle connections completed after %lld ms (%s)\n",
              static_cast<long long>(took.count()), a ? "ok" : a.error().c_str());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(browser.answer(), "Vuelve a VARNEK RELAYDECK.");
  // Served one after another at 2 s each, 100 idle clients would take 200 s. Finishing within 5 s
  // is only possible when they are read concurrently.
  EXPECT_LT(took, 5s);
  for (int fd : idle) {
    EXPECT_EQ(read_to_end(fd), "");  // never answered
    ::close(fd);
  }
}

// Every command line of every process, sampled until stopped: those holding
// `needle` are kept.
class CommandLineWatch {
 public:
  explicit CommandLineWatch(std::string needle)
      : needle_(std::move(needle)), thread_([this] {
          while (!stop_) {
            scan();
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~CommandLineWatch() { stop(); }
  // Joining before returning is what makes seen_ readable without a lock, since only the thread
  // writes to it. The joinable() check lets the destructor call this again after a test already
  // has.
  std::set<std::string> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }
  std::size_t scans() const { return scans_; }

 private:
  void scan() {
    std::error_code ec;
    // The error code keeps a /proc that cannot be opened from throwing inside the thread, where an
    // exception would terminate the test program.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const auto name = entry.path().filename().string();
      // Directories of processes have names made of digits only; everything else in /proc is
      // skipped.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process may exit between the listing and this read. slurp then returns an empty string,
      // which cannot contain the needle.
      std::string line = slurp(entry.path() / "cmdline");
      if (line.find(needle_) != std::string::npos) {
        // Arguments in cmdline are separated by NUL bytes. They become spaces only after the
        // search, so a needle containing a space would not match across two arguments.
        std::replace(line.begin(), line.end(), '\0', ' ');
        seen_.insert(line);
      }
    }
    ++scans_;
  }
  std::string needle_;
  std::atomic<bool> stop_{false};
  std::set<std::string> seen_;
  // Atomic because a test reads the count through scans() while the thread is still sampling.
  std::atomic<std::size_t> scans_{0};
  // Declared last on purpose: members are initialised in declaration order, and the thread starts
  // scanning at once, so the needle, the flag, the set and the counter must already exist.
  std::thread thread_;
};

// What the fake browser does with an address, the address itself in a file
// (curl's config), so that no command line of ours shows it either.
std::string fetch(const fs::path& dir, const std::string& url, const fs::path& ca,
                  bool redirect_only) {
  const fs::path config = dir / "curl-config";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before curl is started to read it.
  std::ofstream(config) << "url = \"" << url << "\"\n";
  std::vector<std::string> argv{"curl",     "-s",        "--max-time", "10",
                                "--cacert", ca.string(), "-K",         config.string()};
  // With redirect_only the body is discarded and curl prints the address it would be redirected to
  // without following it. Otherwise the body of the response is returned.
  if (redirect_only) argv.insert(argv.end(), {"-o", "/dev/null", "-w", "%{redirect_url}"});
  return test_support::run_output(argv);
}

// With the desktop portal on the session bus the authorization URL goes to it
// in a D-Bus message: no process's command line holds the `state`, xdg-open
// never runs, and the sign-in completes.
TEST_F(SignIn, WithADesktopPortalNoCommandLineHoldsTheState) {
  std::string why;
  auto bus = vault_test::BusSession::start({}, &why);
  ASSERT_TRUE(bus) << why;
  FakePortal desktop(bus->address());
  // Replaces the address of a bus that does not exist, which the fake browser sets for every other
  // test to keep the machine's real desktop out of reach.
  browser.use_session_bus(bus->address());
  browser.hold();  // were it handed the address, its command line would keep it meanwhile
  one_stream();
  // The watch must start before the sign-in, when the state is not yet known, so it collects every
  // line containing "state=". The lines are narrowed to the actual value at the end.
  CommandLineWatch watch("state=");
  auto pending = start_oauth(0, "", google_secret());
  // Either route ends the wait. A fallback to xdg-open is thus carried to its end and reported by
  // the expectations below, rather than showing up as a bare timeout.
  ASSERT_TRUE(test_support::eventually(
      [&] { return !desktop.uris().empty() || !browser.urls().empty(); }, 10s));
  const bool by_portal = !desktop.uris().empty();
  const std::string url = by_portal ? desktop.uris()[0] : browser.urls()[0];
  const std::string state = query_of(url)["state"];
  // Also guards the count further down: an empty state would be found in every collected line.
  ASSERT_EQ(state.size(), 43u);
  if (by_portal) {
    // The test plays the browser itself: the first fetch obtains the redirect from the fake
    // platform, the second delivers it to the loopback port and receives the closing page.
    const std::string location = fetch(dir.path(), url, fake.ca(), true);
    ASSERT_NE(location.find("state=" + state), std::string::npos) << "no redirect";
    EXPECT_EQ(fetch(dir.path(), location, fake.ca(), false), "Vuelve a VARNEK RELAYDECK.");
  } else {
    // Leaves the watch, which pauses 2 ms between scans, time to sample the command line of the
    // held opener before it is let go.
    std::this_thread::sleep_for(200ms);
    browser.release();
  }
  auto a = pending.get();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->value("ready", false), true);
  const std::size_t scans = watch.scans();
  const auto seen = watch.stop();
  std::size_t holding = 0;
  // Each comparison adds 0 or 1, so this counts the lines that hold this sign-in's own state;
  // other programs' "state=" arguments do not count.
  for (const auto& line : seen) holding += line.find(state) != std::string::npos;
  std::printf("%zu scans of every command line during the sign-in (%s): %zu held the state\n",
              scans, by_portal ? "portal" : "xdg-open", holding);
  EXPECT_TRUE(by_portal);
  EXPECT_GT(scans, 0u);
  EXPECT_EQ(holding, 0u);
  EXPECT_TRUE(browser.urls().empty());
}

// xdg-open may stay in the foreground running the browser (no desktop
// session): the sign-in goes on beside it and completes, not "BROWSER".
TEST_F(SignIn, AnOpenerInTheForegroundDoesNotHoldTheSignIn) {
  // The script runs the fake browser and then turns into an 8 s sleep, so the opener process
  // outlives the callback it delivered.
  const fs::path bin = dir / "foreground";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n'" RELAYDECK_TEST_SUPPORT
                                     "/fake-xdg-open' \"$1\"\nexec sleep 8\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Restored before the first assertion, because a failed ASSERT leaves the test at once and would
  // skip the restoring.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  one_stream();
  const auto began = std::chrono::steady_clock::now();
  auto a = oauth(0, "", google_secret());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  ::setenv("PATH", saved.c_str(), 1);
  std::printf("sign-in beside an opener in the foreground: %s after %lld ms\n",
              a ? "ok" : a.error().c_str(), static_cast<long long>(took.count()));
  ASSERT_TRUE(a) << a.error();
  EXPECT_LT(took, platforms::kOpenerLimit);
}

TEST_F(SignIn, RefusedAccessIsAnsweredAndDenied) {
  fake.with([](auto& a) { a.deny = true; });
  auto a = oauth(0, "", google_secret());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "DENIED");
  ASSERT_TRUE(test_support::eventually([&] { return browser.finished(); }, 5s));
  EXPECT_EQ(browser.answer(), "Vuelve a VARNEK RELAYDECK.");
  // A refusal brings no code, so there is nothing to exchange and the token endpoint must not be
  // contacted.
  EXPECT_TRUE(fake.requests_to("oauth2.googleapis.com", "/token").empty());
}

TEST_F(SignIn, GoogleFailureTable) {
  struct Row {
    const char* name;
    std::function<void(fake_platforms::Account&)> setup;
    std::string code;
    // Whether the client secret is in the vault afterwards. Failures of the token exchange leave
    // it unsaved; once a token has been obtained it is saved, even if a later step such as the
    // email check fails.
    bool secret_saved;
  };
  const std::vector<Row> rows{
      {"token 400",
       [](auto& a) {
         a.overrides["oauth2.googleapis.com /token"] = {
             400, R"({"error":"invalid_grant","error_description":"Bad Request"})"};
       },
       "API", false},
      {"token without access_token",
       [](auto& a) {
         a.overrides["oauth2.googleapis.com /token"] = {
             200, R"({"token_type":"Bearer","expires_in":3599})"};
       },
       "NO_STREAM", false},
      {"token not JSON",
       [](auto& a) {
         a.overrides["oauth2.googleapis.com /token"] = {200, "<html>"};
       },
       "API", false},
      {"wrong secret", [](auto& a) { a.google_secret = "another"; }, "API", false},
      {"email not verified", [](auto& a) { a.email_verified = false; }, "AUTH", true},
      {"email verified as a string", [](auto& a) { a.email_verified = "true"; }, "AUTH", true},
      {"no email", [](auto& a) { a.email = nullptr; }, "NO_STREAM", true},
      {"userinfo over 4 MiB",
       [](auto& a) {
         // Two quotes around 4194304 characters make 4194306 bytes: valid JSON, so the size alone
         // causes the failure.
         a.overrides["openidconnect.googleapis.com /v1/userinfo"] = {
             200, "\"" + std::string(4 * 1024 * 1024, 'x') + "\""};
       },
       "API", true},
      {"no events, two streams",
       [](auto& a) {
         a.streams = {{"s1", "A", "k1"}, {"s2", "B", "k2"}};
       },
       "CHOOSE", true},
      {"no events, no stream", [](auto& a) { a.streams = {}; }, "CHOOSE", true},
      {"one stream on a paged list",
       [](auto& a) {
         a.streams = {{"s1", "A", "k1"}};
         // One stream is listed, but a further page is announced, so it cannot be taken as the
         // only one and the choice is left open.
         a.streams_next_page = true;
       },
       "CHOOSE", true},
      {"one stream without a name",
       [](auto& a) {
         a.streams = {{"s1", "A", ""}};
       },
       "CHOOSE", true},
      {"one stream with an untrusted ingest",
       [](auto& a) {
         a.streams = {{"s1", "A", "k1", "rtmps://localhost/live2"}};
       },
       "TCP", true},
      {"broadcast items not an array",
       [](auto& a) {
         a.overrides["www.googleapis.com /youtube/v3/liveBroadcasts"] = {
             200, R"({"kind":"youtube#liveBroadcastListResponse","items":{}})"};
       },
       "API", true},
  };
  // Stands for the destination of an earlier sign-in. No failure in the table may overwrite or
  // remove it.
  const std::string before =
      Json::array({"rtmps://a.rtmps.youtube.com/live2", "earlier-key"}).dump();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new vault for each row, since a secret saved by one row would otherwise still be there
    // when the next one checks secret_saved.
    store = fresh_vault();
    ASSERT_TRUE(vault::save("youtube", before));
    fake.with([&](auto& a) {
      a = fake_platforms::Account{};
      row.setup(a);
    });
    // A literal instead of google_secret(): in the row "wrong secret" that helper would return the
    // altered value, both sides would agree and the row would not fail.
    auto a = oauth(0, "", "GOCSPX-fake-desktop-secret-7Qk2");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), row.code);
    EXPECT_EQ(vault::get("google-desktop").ok(), row.secret_saved);
    EXPECT_TRUE(stored("youtube") == before);  // keys are never printed
    expect_clean(a);
  }
}

TEST_F(SignIn, OneUpcomingEventIsReturnedAndNothingStored) {
  one_stream();
  // The event is tied to the stream by its id: the returned "id" is that of the stream, while the
  // broadcast's own id is returned as "video".
  fake.with([](auto& a) { a.broadcasts = {{"vid-1", "Concierto", "upcoming", "stream-1"}}; });
  auto a = oauth(0, "", google_secret());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, (Json{{"email", "producer@example.com"},
                      {"events", Json::array({{{"id", "stream-1"},
                                               {"title", "Concierto"},
                                               {"time", "2027-01-02T20:00:00Z"},
                                               {"state", "upcoming"},
                                               {"privacy", "unlisted"},
                                               {"video", "vid-1"}}})},
                      {"ready", false}}));
  EXPECT_TRUE(stored("youtube") == "<EMPTY>");  // keys are never printed
  // The list of streams is only needed when there are no events, so finding one event must not
  // cause that request.
  EXPECT_TRUE(fake.requests_to("www.googleapis.com", "/youtube/v3/liveStreams").empty());
}

TEST_F(SignIn, TakenFacebookPortIsCallbackWithoutBrowser) {
  // Facebook's callback uses this fixed port, unlike Google's, where each sign-in has a port of
  // its own. An occupied port therefore ends the sign-in.
  PortHolder taken(49179);
  auto a = oauth(1, facebook_app(), facebook_secret());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "CALLBACK");
  EXPECT_TRUE(browser.urls().empty());
}

TEST_F(SignIn, ASecondFacebookSignInWhileOneWaitsIsCallback) {
  one_page("rtmps://live-api-s.facebook.com:443/rtmp/FB-1-0-Key");
  browser.hold();
  auto first = start_oauth(1, facebook_app(), facebook_secret());
  ASSERT_TRUE(browser.wait_for_urls(1));
  // The first sign-in still listens on the fixed port because its browser is held, so the second
  // cannot bind it. The first must nevertheless complete after the release.
  auto second = oauth(1, facebook_app(), facebook_secret());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "CALLBACK");
  EXPECT_EQ(browser.urls().size(), 1u);
  browser.release();
  auto a = first.get();
  ASSERT_TRUE(a) << a.error();
}

TEST_F(SignIn, TwoGoogleSignInsWaitOnTheirOwnPorts) {
  one_stream();
  browser.hold();
  auto first = start_oauth(0, "", google_secret());
  auto second = start_oauth(0, "", google_secret());
  ASSERT_TRUE(browser.wait_for_urls(2));
  const auto urls = browser.urls();
  EXPECT_NE(query_of(urls[0])["redirect_uri"], query_of(urls[1])["redirect_uri"]);
  EXPECT_NE(query_of(urls[0])["state"], query_of(urls[1])["state"]);
  // Both browsers wait for the same file, so one release lets both go on, and each returns to its
  // own port with its own state.
  browser.release();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
}

TEST_F(SignIn, OpenerFailureIsBrowser) {
  // Makes the fake xdg-open exit with code 4, which the command must report instead of waiting for
  // a callback that will not come.
  browser.fail_with(4);
  auto a = oauth(0, "", google_secret());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "BROWSER");
}

TEST_F(SignIn, FacebookStoresTheStreamUrlSplitAtTheLastSlash) {
  // The path has one slash more than usual, which tells a split at the last slash from one at a
  // fixed position: the key is "extra" and all before it is the server.
  one_page("rtmps://live-api-s.facebook.com:443/rtmp/FB-1122334455-0-AbCdEf/extra");
  auto a = oauth(1, facebook_app(), facebook_secret());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a,
            (Json{{"title", "Directo del viernes"}, {"status", "UNPUBLISHED"}, {"ready", true}}));
  EXPECT_TRUE(
      stored("facebook") ==
      Json::array({"rtmps://live-api-s.facebook.com:443/rtmp/FB-1122334455-0-AbCdEf", "extra"})
          .dump());
  const auto url = browser.urls().at(0);
  EXPECT_EQ(query_of(url).size(), 7u);
  EXPECT_EQ(query_of(url)["redirect_uri"], "http://127.0.0.1:49179/");
  auto videos = fake.requests_to("graph.facebook.com", "/v23.0/104857600123/live_videos");
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].target,
            "/v23.0/104857600123/live_videos?fields=title,status,secure_stream_url");
  // The videos are requested with the page's own token, taken from the list of accounts, not with
  // the user's.
  EXPECT_TRUE(videos[0].authorization == "Bearer EAAPage" + std::string(40, 'p'));
  EXPECT_EQ(fake.requests_to("graph.facebook.com", "/v23.0/me/accounts").at(0).target,
            "/v23.0/me/accounts?fields=id,access_token");
  expect_clean(a);
}

TEST_F(SignIn, FacebookFailureTable) {
  const std::string good = "rtmps://live-api-s.facebook.com:443/rtmp/FB-1-0-Key";
  struct Row {
    const char* name;
    std::function<void(fake_platforms::Account&)> setup;
    std::string secret;
    std::string code;
  };
  // Builds a valid page around the given videos, so that each row differs from a working account
  // only in what it tests.
  auto page = [](std::vector<fake_platforms::LiveVideo> videos) {
    return fake_platforms::Page{"104857600123", "EAAPageToken", std::move(videos)};
  };
  const std::vector<Row> rows{
      {"empty secret",
       [&](auto& a) {
         a.pages = {page({{"1", "T", "LIVE", good}})};
       },
       "", "API"},
      {"two pages",
       [&](auto& a) {
         a.pages = {page({{"1", "T", "LIVE", good}}), fake_platforms::Page{"2", "t2", {}}};
       },
       "s", "CHOOSE"},
      {"no page", [&](auto& a) { a.pages = {}; }, "s", "CHOOSE"},
      {"one page, paged",
       [&](auto& a) {
         a.pages = {page({{"1", "T", "LIVE", good}})};
         a.pages_next = true;
       },
       "s", "CHOOSE"},
      {"two live videos",
       [&](auto& a) {
         a.pages = {page({{"1", "T", "LIVE", good}, {"2", "U", "LIVE", good}})};
       },
       "s", "CHOOSE"},
      {"no live video", [&](auto& a) { a.pages = {page({})}; }, "s", "CHOOSE"},
      {"video without stream URL",
       [&](auto& a) {
         a.pages = {page({{"1", "T", "LIVE", ""}})};
       },
       "s", "NO_STREAM"},
      {"stream URL without a slash",
       [&](auto& a) {
         a.pages = {page({{"1", "T", "LIVE", "FB-1-0-Key"}})};
       },
       "s", "URL"},
      {"stream URL not RTMPS",
       [&](auto& a) {
         a.pages = {page({{"1", "T", "LIVE", "rtmp://live-api-s.facebook.com:80/rtmp/k"}})};
       },
       "s", "URL"},
      {"page without token",
       [&](auto& a) {
         a.pages = {fake_platforms::Page{"104857600123", "", {{"1", "T", "LIVE", good}}}};
       },
       "s", "NO_STREAM"},
  };
  const std::string before =
      Json::array({"rtmps://live-api-s.facebook.com:443/rtmp", "earlier"}).dump();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store = fresh_vault();
    ASSERT_TRUE(vault::save("facebook", before));
    fake.with([&](auto& a) {
      a = fake_platforms::Account{};
      row.setup(a);
    });
    // The row's secret is only a switch: any text stands for the account's real secret, and an
    // empty one is passed on as empty.
    auto a = oauth(1, facebook_app(), row.secret.empty() ? "" : facebook_secret());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), row.code);
    EXPECT_TRUE(stored("facebook") == before);  // keys are never printed
    expect_clean(a);
  }
}

// `api` itself: statuses, bodies and transport.
TEST_F(SignIn, ApiAnswerTable) {
  ASSERT_TRUE(platforms::store_google_token("unused"));
  // Codes 400 to 599 are failures whatever the body, while 399 and 600 on either side return
  // theirs. The 302 and 304 rows carry no JSON, which is an API error under status 200 too.
  struct Row {
    int status;
    // The last two rows straddle the size limit, counting the two quotes: kAnswerLimit - 2
    // characters make exactly the limit and pass, kAnswerLimit - 1 make one byte more and fail.
    std::string body;
    std::string code;  // empty: the body is returned
  } rows[] = {{200, R"({"a":1})", ""},
              {201, "[1,2]", ""},
              {302, "<a href=x>moved</a>", "API"},
              {304, "", "API"},
              {399, "{}", ""},
              {400, R"({"error":{}})", "API"},
              {404, "{}", "API"},
              {500, "{}", "API"},
              {599, "{}", "API"},
              {600, "{}", ""},
              {200, "not json", "API"},
              {200, "", "API"},
              {200, "\"" + std::string(platforms::kAnswerLimit - 2, 'y') + "\"", ""},
              {200, "\"" + std::string(platforms::kAnswerLimit - 1, 'y') + "\"", "API"}};
  auto client = platforms::HttpClient::make(std::chrono::seconds(12));
  ASSERT_TRUE(client);
  for (const auto& row : rows) {
    // Only the first 20 characters go into the trace, so a failure does not print a body as large
    // as the limit.
    SCOPED_TRACE(std::to_string(row.status) + " " + row.body.substr(0, 20));
    fake.with([&](auto& a) { a.overrides["www.googleapis.com /probe"] = {row.status, row.body}; });
    platforms::HttpRequest request{false, "www.googleapis.com", "/probe", "tok", {}};
    auto answer = run(runtime, platforms::api(*client, std::move(request)));
    if (row.code.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), Json::parse(row.body).dump());
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), row.code);
    }
  }
}

TEST_F(SignIn, ApiRefusesATokenThatWouldAddHeaderLines) {
  auto client = platforms::HttpClient::make(std::chrono::seconds(12));
  ASSERT_TRUE(client);
  // The token contains a line break and a header of its own. It must be refused before anything is
  // sent, hence the check that the fake received no request.
  platforms::HttpRequest request{
      false, "graph.facebook.com", "/v23.0/me/accounts", "EAA\r\nX-Injected: 1", {}};
  auto answer = run(runtime, platforms::api(*client, std::move(request)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "API");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SignIn, ApiTransportFailuresAreNetwork) {
  auto quick = platforms::HttpClient::make(std::chrono::seconds(1));
  ASSERT_TRUE(quick);
  for (const char* host :
       {"closing.ingest.test", "silent.ingest.test", "localhost", "no-such-host.invalid"}) {
    const auto began = std::chrono::steady_clock::now();
    platforms::HttpRequest request{false, host, "/", "", {}};
    auto answer = run(runtime, platforms::api(*quick, std::move(request)));
    ASSERT_FALSE(answer) << host;
    EXPECT_EQ(answer.error(), "NETWORK") << host;
    // The client is made with 1 s; the bound of 3 s leaves room for a slow machine while still
    // catching a request that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << host;
  }
}

}  // namespace
