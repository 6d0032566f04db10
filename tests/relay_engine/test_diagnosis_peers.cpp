// Each cause of a failing destination against a real peer: nginx RTMPS with
// an expired, a future, a wrong-name and an unknown-CA certificate, an OpenSSL
// server that speaks only TLS 1.1, a host the private hosts file does not know,
// a closed port, a server that accepts TCP and never answers, a network with
// no route, nginx-rtmp refusing a publish (on_publish answered 403) after it
// accepted the same key once, OBS sending HEVC, and FFmpeg missing or failing
// beside the program. Runs inside netns-hosts-run.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "child_process.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/task_set.hpp"
#include "ingest_listener.hpp"
#include "loopback_socket.hpp"
#include "platforms/destination.hpp"
#include "reject_server.hpp"
#include "relay_engine/diagnosis.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/publisher.hpp"
#include "relay_engine/worker.hpp"
#include "relocated.hpp"
#include "rtmp_destinations.hpp"
#include "rtmp_test_client.hpp"
#include "run_task.hpp"
#include "spawn_future.hpp"
#include "temp_dir.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using relay_engine::AttemptEvidence;
using relay_engine::Diagnosis;

// ---- certificates made here, signed by the destinations' CA or by a rogue one ----

struct KeyAndCert {
  // Owns both objects and frees them in its destructor, so it is handed around by reference. The
  // OpenSSL free functions accept null, which lets an unfilled one go out of scope.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

// The key belongs to the caller, who frees it or gives it to a KeyAndCert.
EVP_PKEY* read_key(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}
// As with read_key, the caller frees the result.
X509* read_cert(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return c;
}

// `value` uses the syntax of OpenSSL's configuration files, such as "DNS:localhost" or "CA:FALSE".
// X509_add_ext stores a copy at the end of the list (-1), so the extension made here is freed
// afterwards.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `dns` valid from `from` to `to` seconds from now, signed
// by `issuer` (itself when null: a CA named `cn`).
void make_certificate(KeyAndCert& out, const std::string& cn, const std::string& dns, long from,
                      long to, X509* issuer, EVP_PKEY* issuer_key) {
  out.key = EVP_RSA_gen(2048);
  out.cert = X509_new();
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert),
                   static_cast<long>(std::time(nullptr) & 0xffffff));
  // Both offsets are relative to now and may be negative: -3600 gives a certificate that has been
  // valid for an hour.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), from);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), to);
  X509_set_pubkey(out.cert, out.key);
  // This is the certificate's own name object, not a copy: adding the entry changes the
  // certificate, and it must not be freed here.
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer the certificate signs itself, and its own subject becomes the issuer name.
  // The subject must therefore be filled in before this point.
  X509* signer = issuer ? issuer : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer));
  if (issuer) {
    // The host name check goes by this entry, so `dns` decides whether the certificate fits the
    // host. `dns` is unused for a CA.
    add_ext(out.cert, signer, NID_subject_alt_name, ("DNS:" + dns).c_str());
    add_ext(out.cert, signer, NID_basic_constraints, "CA:FALSE");
    add_ext(out.cert, signer, NID_ext_key_usage, "serverAuth");
  } else {
    add_ext(out.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers everything set above; a later change would
  // make it invalid.
  X509_sign(out.cert, issuer_key ? issuer_key : out.key, EVP_sha256());
}

// The key is written without a cipher, so the server can load it with no passphrase.
void write_pair(const KeyAndCert& kc, const fs::path& cert, const fs::path& key) {
  FILE* c = std::fopen(cert.c_str(), "w");
  PEM_write_X509(c, kc.cert);
  std::fclose(c);
  FILE* k = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(k, kc.key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(k);
}

// The day as the diagnosis writes it, worked out from the same clock and offset as the
// certificate's validity, so the two agree.
std::string utc_day(long offset) {
  std::time_t t = std::time(nullptr) + offset;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char s[16];
  std::strftime(s, sizeof s, "%Y-%m-%d", &tm);
  return s;
}

// ---- nginx-rtmp's on_publish answered over plain HTTP: 200 the first times, then 403 ----

class PublishGate {
 public:
  // Fixed because nginx's on_publish address is built from it when the suite starts. Only one gate
  // can therefore exist at a time.
  static constexpr unsigned short port = 8085;
  explicit PublishGate(int let_through = 1)
      : let_through_(let_through), fd_(test_support::listen_on(port)) {
    // The socket already listens when the thread starts, so nginx can connect as soon as the
    // constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes the thread out of accept4, which then fails and ends serve. Without it the
  // join would wait forever; without the join the thread could outlive the members it uses.
  ~PublishGate() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int answered() const { return answered_; }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the HTTP headers. The request's content does not
      // matter, as the answer depends only on the count.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // The old value is compared: with let_through 1 the first request sees 0 < 1 and gets 200,
      // the second sees 1 < 1 and gets 403.
      const bool first = answered_++ < let_through_;
      const std::string answer = first ? "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"
                                       : "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }
  int let_through_;
  int fd_ = -1;
  // Raised on the serving thread and read by the test's thread, hence atomic.
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// ---- the check and its diagnosis ----

struct Checked {
  std::string code;  // the check's own code, unchanged
  // Left empty when the check succeeded.
  Diagnosis diagnosis;
};

// Connects as far as TLS and speaks no RTMP. tls fills e.connect with what it saw, by reference,
// and diagnose turns that and the error into the cause. The host is set here because the sentences
// name it.
Checked check(const std::string& url) {
  AttemptEvidence e;
  if (auto parsed = platforms::parse(url)) e.host = parsed->host;
  auto result = test_support::run([&]() -> core::Task<core::Status> {
    auto connected = co_await platforms::tls(url, e.connect);
    if (!connected) co_return connected.take_error();
    co_return core::Status{};
  }());
  Checked out;
  out.code = result ? "OK" : std::string(result.error());
  if (!result) out.diagnosis = *relay_engine::diagnose(result, e, "YouTube");
  return out;
}

// One nginx serves the whole suite, and tests swap its certificate or stop it for their own
// server. A test that stops it has to start it again, as the next one expects it to run.
class DiagnosisPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("diagnosis-peers");
    destinations_ = new test_support::RtmpDestinations(
        dir_->path() / "nginx",
        test_support::RtmpDestinations::Options{
            "http://127.0.0.1:" + std::to_string(PublishGate::port) + "/publish"});
  }
  static void TearDownTestSuite() {
    // Deleted first, because its folder lies inside dir_.
    delete destinations_;
    delete dir_;
  }
  // A new store for each test, so that addresses and keys saved by one are not found by the next.
  void SetUp() override { vault::install(std::make_shared<vault::MemoryStore>()); }

  // nginx restarted with a certificate made for this case.
  void serve_certificate(const std::string& dns, long from, long to, bool rogue) {
    auto& d = *destinations_;
    KeyAndCert ca_own;
    EVP_PKEY* ca_key = read_key(d.dir() / "ca.key");
    X509* ca = read_cert(d.ca());
    // The rogue CA signs itself and is valid from an hour ago for a day, so being unknown is the
    // only thing wrong with the chain.
    if (rogue) make_certificate(ca_own, "Rogue Test CA", "", -3600, 86400, nullptr, nullptr);
    KeyAndCert leaf;
    make_certificate(leaf, dns, dns, from, to, rogue ? ca_own.cert : ca,
                     rogue ? ca_own.key : ca_key);
    EVP_PKEY_free(ca_key);
    X509_free(ca);
    // nginx reads its certificate when it starts, so the files are replaced between stop and
    // start.
    d.stop();
    write_pair(leaf, d.certificate(), d.private_key());
    d.start();
  }

  static test_support::TempDir* dir_;
  static test_support::RtmpDestinations* destinations_;
};
test_support::TempDir* DiagnosisPeers::dir_ = nullptr;
test_support::RtmpDestinations* DiagnosisPeers::destinations_ = nullptr;

TEST_F(DiagnosisPeers, CertificatesNginxServes) {
  constexpr long day = 86400;
  struct Case {
    const char* name;
    std::string dns;
    long from, to;
    bool rogue;
    const char* code;
    std::string evidence;
  };
  // Each bad row has one fault only, so that the cause is unmistakable: the expired one ran from
  // three days ago to yesterday but has the right name and CA. The last row, with an empty code,
  // shows that the same set-up connects when nothing is wrong.
  const std::vector<Case> table = {
      {"expired", "localhost", -3 * day, -day, false, "TLS_EXPIRED",
       "válido hasta " + utc_day(-day)},
      {"not yet valid", "localhost", day, 3 * day, false, "TLS_NOT_YET_VALID",
       "válido desde " + utc_day(day)},
      {"another name", "otro.example", -day, day, false, "TLS_NAME", "emitido para otro.example"},
      {"unknown authority", "localhost", -day, day, true, "TLS_UNKNOWN_CA", "emisor Rogue Test CA"},
      {"good", "localhost", -day, day, false, "", ""},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    serve_certificate(c.dns, c.from, c.to, c.rogue);
    const auto got = check(test_support::RtmpDestinations::url(0));
    if (!*c.code) {
      EXPECT_EQ(got.code, "OK");
      continue;
    }
    EXPECT_EQ(got.code, "TLS");
    EXPECT_EQ(got.diagnosis.code, c.code);
    EXPECT_NE(got.diagnosis.text.find("El certificado de localhost"), std::string::npos)
        << got.diagnosis.text;
    EXPECT_NE(got.diagnosis.evidence.find(c.evidence), std::string::npos) << got.diagnosis.evidence;
  }
}

TEST_F(DiagnosisPeers, ServersThatCannotBeReached) {
  const auto& d = *destinations_;
  struct Case {
    const char* name;
    std::string url;
    const char* check_code;
    const char* code;
    const char* text;
    const char* evidence;
  };
  // 10.255.255.1: this namespace has loopback only, so no route leads there.
  const std::vector<Case> table = {
      {"no such name", "rtmps://noexiste.ingest.test/live", "TCP", "DNS",
       "No se encuentra el servidor noexiste.ingest.test: revisa la dirección",
       "noexiste.ingest.test"},
      {"no route", "rtmps://10.255.255.1/live", "TCP", "UNREACHABLE",
       "No hay ruta hasta 10.255.255.1", "10.255.255.1:443"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const auto got = check(c.url);
    // Both rows give the same check code, TCP; only the diagnosis tells a name that does not
    // resolve from a missing route.
    EXPECT_EQ(got.code, c.check_code);
    EXPECT_EQ(got.diagnosis.code, c.code);
    EXPECT_NE(got.diagnosis.text.find(c.text), std::string::npos) << got.diagnosis.text;
    EXPECT_NE(got.diagnosis.evidence.find(c.evidence), std::string::npos) << got.diagnosis.evidence;
  }
  (void)d;
}

TEST_F(DiagnosisPeers, ClosedPortSilentServerAndOldTls) {
  auto& d = *destinations_;
  // Frees port 443. Each block below puts its own server, or none, in nginx's place, and its scope
  // ends that server before the next one needs the port.
  d.stop();
  {
    SCOPED_TRACE("closed port");
    const auto got = check(test_support::RtmpDestinations::url(0));
    EXPECT_EQ(got.code, "TCP");
    EXPECT_EQ(got.diagnosis.code, "REFUSED");
    EXPECT_NE(got.diagnosis.text.find("localhost rechaza la conexión en el puerto 443"),
              std::string::npos);
    EXPECT_NE(got.diagnosis.evidence.find("127.0.0.1:443"), std::string::npos)
        << got.diagnosis.evidence;
  }
  {
    SCOPED_TRACE("accepts TCP, never answers");
    test_support::RejectServer silent(d.certificate(), d.private_key(),
                                      test_support::RejectServer::Refuse::tls);
    const auto got = check(test_support::RtmpDestinations::url(0));
    EXPECT_EQ(got.code, "TIMEOUT");  // the issue text stays the check's
    EXPECT_EQ(got.diagnosis.code, "TIMEOUT");
    EXPECT_NE(
        got.diagnosis.text.find("localhost acepta la conexión pero no responde al cifrado TLS"),
        std::string::npos);
  }
  {
    SCOPED_TRACE("the platform answers the publish with an error status");
    test_support::RejectServer refusing(d.certificate(), d.private_key(),
                                        test_support::RejectServer::Refuse::publish);
    core::StatusDocument doc;
    // publish is given only the destination number, so the address and key have to be in the vault
    // beforehand.
    ASSERT_TRUE(
        test_support::run(platforms::save(3, test_support::RtmpDestinations::url(3), "k3")));
    auto bus = relay_engine::FrameBus::create();
    AttemptEvidence seen;
    // `seen` is filled in through the pointer while the attempt runs, then handed to diagnose with
    // the result, just as check does with e.
    const auto result = test_support::run(relay_engine::publish(
        doc, 3, 1, bus, std::make_shared<relay_engine::HeaderCache>(), {}, &seen));
    ASSERT_FALSE(result);
    const auto d3 = relay_engine::diagnose(result, seen, "TikTok");
    ASSERT_TRUE(d3);
    EXPECT_EQ(d3->code, "PUBLISH_REFUSED");
    // The sentence ends with the server's reason: "k3" was not accepted earlier, so there is no
    // remark about a key that used to work.
    EXPECT_EQ(d3->text,
              "TikTok rechazó la emisión: NetStream.Publish.BadName: Refused by the test server.");
  }
  {
    SCOPED_TRACE("TLS 1.1 only");
    // Called for the files it writes: with a valid certificate in place, the TLS version is the
    // only fault left. It also starts nginx, which is stopped again to free the port.
    serve_certificate("localhost", -86400, 86400, false);
    d.stop();
    // OpenSSL 3 does not offer TLS 1.1 at its default security level; SECLEVEL=0 makes the server
    // able to speak it.
    test_support::Child old(
        {"openssl", "s_server", "-accept", "127.0.0.1:443", "-cert", d.certificate().string(),
         "-key", d.private_key().string(), "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-quiet"},
        (dir_->path() / "s_server.log").string());
    // Until the server listens, a check would find a closed port and give REFUSED instead.
    ASSERT_TRUE(test_support::wait_for_port(443, 5000));
    const auto got = check(test_support::RtmpDestinations::url(0));
    EXPECT_EQ(got.code, "TLS");
    EXPECT_EQ(got.diagnosis.code, "TLS_VERSION");
    EXPECT_NE(got.diagnosis.text.find("localhost pide una versión de TLS anterior a 1.2"),
              std::string::npos);
    EXPECT_NE(got.diagnosis.evidence.find("protocol version"), std::string::npos)
        << got.diagnosis.evidence;
    old.stop(9);
  }
  // Leaves nginx running for the tests that follow.
  d.start();
}

// nginx-rtmp asks the gate on every publish; the gate lets the first through
// and refuses the rest, as a platform does with a key regenerated meanwhile.
TEST_F(DiagnosisPeers, PublishRefusedAfterTheSameKeyWasAccepted) {
  serve_certificate("localhost", -86400, 86400, false);
  PublishGate gate;
  // Declared before the runtime and so destroyed after it: the runtime's tasks use this context.
  core::Context context;
  core::Runtime runtime(2);
  const std::string url = test_support::RtmpDestinations::url(0);
  ASSERT_TRUE(test_support::run(platforms::save(0, url, "clave-de-prueba-0001")));
  auto bus = relay_engine::FrameBus::create();
  auto cache = std::make_shared<relay_engine::HeaderCache>();

  // The first attempt is accepted; it is dropped once "issue0" turns null.
  context.STATE.set("issue0", "pendiente");
  AttemptEvidence first;
  // Whichever side of || ends first cancels the other. Index 1 means that until_accepted won, so
  // the publish was still running when "issue0" turned null; index 0 means that the publish ended
  // by itself, and the test fails.
  auto accepted = test_support::run([&]() -> core::Task<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto until_accepted = [&]() -> core::Task<void> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
      // "issue0" was given a text beforehand; if it were null from the start, this would end at
      // once and prove nothing.
      while (!context.STATE.snapshot()["issue0"].is_null()) {
        t.expires_after(20ms);
        co_await t.async_wait(boost::asio::use_awaitable);
      }
    };
    auto ended = co_await (relay_engine::publish(context.STATE, 0, 1, bus, cache, {}, &first) ||
                           until_accepted());
    co_return ended.index() == 1;
  }());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(first.stage, relay_engine::RtmpStage::live);

  // The worker's next attempt is refused: its diagnosis says the key worked before.
  core::Modes modes{};
  modes[0] = 1;
  context.PLAN.replace(modes);
  core::TaskSet workers(runtime.executor());
  workers.spawn(relay_engine::worker(context, bus, cache, 0));
  core::Json entry;
  std::uint64_t seen_at = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    // The entry and "now" come from the same snapshot, so the retry time below is compared with
    // the clock reading that belongs to it.
    auto snapshot = context.STATE.snapshot();
    entry = snapshot["diagnosis"]["0"];
    seen_at = snapshot["now"];
    if (entry.is_object()) break;
    std::this_thread::sleep_for(20ms);
  }
  workers.cancel();
  ASSERT_TRUE(entry.is_object());
  // One answer for the accepted attempt and at least one for the worker's; a retry may already
  // have added another.
  EXPECT_GE(gate.answered(), 2);
  EXPECT_EQ(entry["code"], "PUBLISH_CLOSED");
  EXPECT_EQ(entry["text"],
            "YouTube cerró la conexión al recibir la clave de emisión: revisa la clave. La clave "
            "fue aceptada antes "
            "en esta sesión: puede que la hayas regenerado en la plataforma");
  // Counts the worker's failures only; the accepted attempt above was run directly and is not
  // among them.
  EXPECT_EQ(entry["attempts"], 1);
  // The first retry comes 1 s after the failure.
  EXPECT_GT(entry["retryAt"].get<std::uint64_t>(), seen_at);
  // With "now" at 50000, for example, retryAt must lie between 50001 and 51000.
  EXPECT_LE(entry["retryAt"].get<std::uint64_t>(), seen_at + 1000);
  // The issue text keeps its old wording, and the key appears nowhere.
  EXPECT_EQ(context.STATE.snapshot()["issue0"], "Comprueba servidor y clave");
  // Searches the whole status document as text, so the key would be found in any field.
  EXPECT_EQ(context.STATE.snapshot().dump().find("clave-de-prueba-0001"), std::string::npos);
}

// OBS sends HEVC: the OBS area says so at once, and the destination's attempt
// (whose FFmpeg never gets an H.264 key frame) is blamed on the stream, not on
// FFmpeg or the platform.
TEST_F(DiagnosisPeers, UnsuitableStreamIsBlamedOnTheStream) {
  serve_certificate("localhost", -86400, 86400, false);
  // Lets a thousand publishes through, so a refusal by the platform cannot be what ends the
  // attempt.
  PublishGate gate(1000);
  core::Context context;
  core::Runtime runtime(2);
  ASSERT_TRUE(test_support::run(platforms::save(0, test_support::RtmpDestinations::url(0), "k")));
  core::Modes modes{};
  modes[0] = 1;
  context.PLAN.replace(modes);
  const std::string local_key = "0123456789abcdef0123456789abcdef";
  auto strand = boost::asio::make_strand(runtime.executor());
  boost::asio::ip::tcp::acceptor acceptor(
      strand, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  auto listener = boost::asio::co_spawn(
      strand, test_support::serve_ingest(context, acceptor, local_key), boost::asio::use_future);
  auto publisher = test_support::spawn_future(
      runtime.executor(),
      test_support::publish_enhanced_hevc(acceptor.local_endpoint().port(), local_key, 21000));

  core::Json doc;
  bool warned_first = false;
  // The rules' table gives 17 s as the wait for video, so 26 s leaves time for starting up and for
  // polling.
  const auto until = std::chrono::steady_clock::now() + 26s;
  while (std::chrono::steady_clock::now() < until) {
    doc = context.STATE.snapshot();
    const bool warned = doc["obsWarnings"].is_array() && !doc["obsWarnings"].empty();
    // Set only by a snapshot that has the warning but no diagnosis yet, which proves the order of
    // the two.
    if (warned && !doc["diagnosis"]["0"].is_object()) warned_first = true;
    if (doc["diagnosis"]["0"].is_object()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(warned_first) << "the OBS area warns before the destination fails";
  const auto entry = doc["diagnosis"]["0"];
  ASSERT_TRUE(entry.is_object()) << doc.dump();
  EXPECT_EQ(entry["code"], "STREAM_UNSUITABLE");
  EXPECT_EQ(entry["text"],
            "No llega video utilizable a YouTube: OBS envía video HEVC, que las copias no pueden "
            "llevar: elige el codificador H.264 en OBS → Ajustes → Salida");
  EXPECT_EQ(doc["issue0"], "Sin video de OBS");  // the issue text of the same attempt
  // Waits for the publisher to finish before the listener it is connected to is stopped.
  EXPECT_TRUE(publisher.get());
  test_support::stop_listener(acceptor, listener);
}

// ---- FFmpeg missing or failing, on the destination's diagnosis (a copy of
// this program runs beside a fake FFmpeg, or none; the suite above has ended
// and its nginx with it) ----

// The worker's first diagnosis of destination 0, publishing to a fresh nginx.
core::Json first_diagnosis() {
  // Runs in the relocated copy and outside the fixture, so it sets up its own vault, nginx and
  // worker. The worker's FFmpeg is the fake beside the copy, or none.
  vault::install(std::make_shared<vault::MemoryStore>());
  test_support::TempDir dir("diagnosis-ffmpeg");
  test_support::RtmpDestinations destinations(dir.path() / "nginx");
  core::Context context;
  core::Runtime runtime(2);
  // ASSERT macros cannot be used in a function that returns a value. A failed save returns a null
  // Json instead, and the callers' is_object check reports it.
  if (!test_support::run(platforms::save(0, test_support::RtmpDestinations::url(0), "k")))
    return {};
  core::Modes modes{};
  modes[0] = 1;
  context.PLAN.replace(modes);
  auto bus = relay_engine::FrameBus::create();
  auto cache = std::make_shared<relay_engine::HeaderCache>();
  core::TaskSet workers(runtime.executor());
  workers.spawn(relay_engine::worker(context, bus, cache, 0));
  core::Json entry;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Ends at the first diagnosis or after 10 s; in the second case the entry is no object and the
  // caller's assertion fails.
  while (std::chrono::steady_clock::now() < until && !entry.is_object()) {
    entry = context.STATE.snapshot()["diagnosis"]["0"];
    std::this_thread::sleep_for(20ms);
  }
  workers.cancel();
  return entry;
}

TEST(RelocatedPeers, FailingFfmpeg) {
  if (!relay_test::relocated()) GTEST_SKIP();
  const auto entry = first_diagnosis();
  ASSERT_TRUE(entry.is_object());
  EXPECT_EQ(entry["code"], "FFMPEG_EXIT");
  EXPECT_EQ(entry["brief"], "FFmpeg falló al arrancar");
  // The code comes from the script's exit 1, and its two stderr lines appear joined with " | ".
  EXPECT_EQ(entry["text"],
            "FFmpeg terminó al arrancar (código 1): Unrecognized option 'x'. | Error splitting the "
            "argument list: Option not found");
}

TEST(RelocatedPeers, MissingFfmpeg) {
  if (!relay_test::relocated()) GTEST_SKIP();
  const auto entry = first_diagnosis();
  ASSERT_TRUE(entry.is_object());
  EXPECT_EQ(entry["code"], "FFMPEG_MISSING");
  EXPECT_EQ(entry["text"], "No se encuentra FFmpeg junto a la aplicación");
  EXPECT_NE(entry["evidence"].get<std::string>().find("/ffmpeg"), std::string::npos);
}

TEST(FfmpegDiagnosis, MissingOrFailingFfmpegOnTheDestination) {
  // The text holds single quotes, so the script puts printf's argument in double quotes.
  EXPECT_TRUE(relay_test::relocated_test_passes(
      "RelocatedPeers.FailingFfmpeg",
      "#!/bin/sh\nprintf \"Unrecognized option 'x'.\\nError splitting the argument list: "
      "Option not found\\n\" >&2\nexit 1\n"));
  EXPECT_TRUE(relay_test::relocated_test_passes("RelocatedPeers.MissingFfmpeg", std::nullopt));
}

}  // namespace
