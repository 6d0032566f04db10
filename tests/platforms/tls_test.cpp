// The reachability check against real TLS listeners on 127.0.0.1:443 inside
// the private network namespace, with a throwaway CA trusted via SSL_CERT_FILE.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "core/context.hpp"
#include "platforms/destination.hpp"
#include "run_task.hpp"
#include "test_tls.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

using testing_tls::Server;

// The stream must not outlive the io_context of test_support::run, so it is inspected here.
core::Task<bool> open_and_verified(std::string url) {
  auto stream = co_await platforms::tls(std::move(url));
  // A failed result is ruled out first, since the later operands dereference the stream.
  co_return stream && (*stream)->next_layer().is_open() &&
      SSL_get_verify_result((*stream)->native_handle()) == X509_V_OK;
}

// Certificates are made once for the whole suite, whereas the vault and the context are new for
// each test, so no record or state carries over from one test to the next.
class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_.emplace(testing_tls::Certificates::make());
    // issue() signs with this CA, so good_, other_ and rsa_ chain to a trusted root; self_ does
    // not. other_ therefore fails on its name alone, and self_ on trust alone, as its names match
    // localhost.
    setenv("SSL_CERT_FILE", certs_->ca.c_str(), 1);
    good_ = certs_->issue("localhost", "DNS:localhost,IP:127.0.0.1");
    other_ = certs_->issue("other", "DNS:other.test");
    self_ = certs_->self_signed("selfsigned", "DNS:localhost,IP:127.0.0.1");
    rsa_ = certs_->issue("rsa", "DNS:localhost,IP:127.0.0.1", true);
  }
  void SetUp() override { vault::install(std::make_shared<vault::MemoryStore>()); }

  // Success becomes the empty string, so a test can compare one value for either outcome.
  static core::Task<std::string> code_of(std::string url) {
    auto r = co_await platforms::tls(std::move(url));
    co_return r ? "" : r.error();
  }
  static std::string code(const char* url) { return test_support::run(code_of(url)); }
  core::Answer configure(unsigned i, std::string url, std::string key) {
    // Every OBS request fails with "OBS". No test here expects that code, so the results of
    // configure() do not hinge on OBS answering.
    auto no_obs = [](std::string) -> core::Task<core::Status> { co_return core::fail("OBS"); };
    return test_support::run(platforms::configure_command(
        context_, core::ConfigureArgs{i, std::move(url), std::move(key)}, no_obs));
  }

  core::Context context_;

  static inline std::optional<testing_tls::Certificates> certs_;
  static inline std::filesystem::path good_, other_, self_, rsa_;
};

TEST_F(Tls, VerifiedServerPassesByNameAndByAddress) {
  Server server(good_);
  EXPECT_TRUE(test_support::run(open_and_verified("rtmps://localhost/live")));
  EXPECT_EQ(code("rtmps://127.0.0.1:443/live"), "");
  EXPECT_EQ(code("RTMPS://LOCALHOST/live"), "");
}

TEST_F(Tls, CertificateForAnotherNameIsTls) {
  Server server(other_);
  EXPECT_EQ(code("rtmps://localhost/live"), "TLS");
}

TEST_F(Tls, SelfSignedCertificateIsTls) {
  Server server(self_);
  EXPECT_EQ(code("rtmps://localhost/live"), "TLS");
}

// A destination that speaks nothing newer than TLS 1.1 is refused, even with
// a certificate the client trusts; the same certificate passes over TLS 1.2.
TEST_F(Tls, ServerBelowTls12IsTls) {
  {
    // The capped server offers only an RSA key exchange suite, so it needs the RSA certificate.
    // The inner scope frees port 443 before the second server binds it.
    Server old(rsa_, TLS1_1_VERSION);
    EXPECT_EQ(code("rtmps://localhost/live"), "TLS");
    // One accepted connection shows that the refusal came after TCP connected.
    EXPECT_EQ(old.accepted(), 1);
  }
  // Certificate and cipher list are the same as above, which leaves the protocol version as the
  // only difference.
  Server current(rsa_, TLS1_2_VERSION);
  EXPECT_EQ(code("rtmps://localhost/live"), "");
}

TEST_F(Tls, UnknownHostAndRefusedConnectionAreTcp) {
  // The .invalid domain is reserved and does not resolve, so name lookup failures share the code
  // of refused connections.
  EXPECT_EQ(code("rtmps://no-such-host.invalid/live"), "TCP");
  EXPECT_EQ(code("rtmps://localhost/live"), "TCP");  // nothing listens on 443
}

TEST_F(Tls, SilentServerIsTimeoutAfterSixSeconds) {
  // With no certificate the server accepts and holds the socket without answering, so connecting
  // succeeds and the handshake stalls.
  Server silent;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(code("rtmps://localhost/live"), "TIMEOUT");
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound rules out an early failure; the upper one leaves 1.5 seconds of slack over the
  // six.
  EXPECT_GE(waited, std::chrono::seconds(6));
  EXPECT_LT(waited, std::chrono::milliseconds(7500));
}

TEST_F(Tls, BadUrlIsRefusedWithoutAConnection) {
  Server server(good_);
  EXPECT_EQ(code("rtmp://localhost/live"), "URL");
  EXPECT_EQ(code("rtmps://localhost:1935/live"), "URL");
  // The listener has a trusted certificate, so the certificate cannot explain the refusals, and
  // the zero count shows that nothing reached port 443.
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(Tls, ConfigureStoresTheCleanedPairAsTyped) {
  Server server(good_);
  // The outer white space, including U+00A0 and U+3000, goes from both values and the URL loses
  // its trailing "///"; the slash inside "/live/in" stays.
  auto answer = configure(7, " \u00a0rtmps://localhost/live/in///\t", "\u3000sk-777 ");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  auto stored = platforms::load(7);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, "rtmps://localhost/live/in");
  EXPECT_EQ(stored->second, "sk-777");
  EXPECT_EQ(vault::get("custom").value(), R"(["rtmps://localhost/live/in","sk-777"])");

  // The capital scheme and the explicit port survive: cleaning touches the ends and does not
  // normalise the rest.
  ASSERT_TRUE(configure(6, "RTMPS://localhost:443/app", "k6"));
  EXPECT_EQ(platforms::load(6)->first, "RTMPS://localhost:443/app");
  // The panel learns which destinations are stored, and only that.
  EXPECT_EQ(context_.STATE.snapshot()["stored"],
            core::Json::parse("[false,false,false,false,false,false,true,true]"));
}

TEST_F(Tls, IndexAboveRangeIsIdOnlyAfterAPassingCheck) {
  {
    // The same bad indexes give TLS here and ID below, so the range is judged only once the server
    // has passed the check.
    Server server(self_);
    EXPECT_EQ(configure(9, "rtmps://localhost/live", "k").error(), "TLS");
    EXPECT_EQ(test_support::run(platforms::save(8, "rtmps://localhost/live", "k")).error(), "TLS");
  }
  Server server(good_);
  EXPECT_EQ(configure(9, "rtmps://localhost/live", "k").error(), "ID");
  EXPECT_EQ(test_support::run(platforms::save(8, "rtmps://localhost/live", "k")).error(), "ID");
}

TEST_F(Tls, FailedCheckLeavesThePreviousRecord) {
  {
    Server server(good_);
    ASSERT_TRUE(configure(4, "rtmps://localhost/app", "first"));
    ASSERT_TRUE(test_support::run(platforms::save(5, "rtmps://localhost/kick", "k5")));
  }
  {
    // Replaces the good server on the same port, so the second write to each record fails its
    // check. Both entry points, configure and save, have to keep the old pair.
    Server server(self_);
    EXPECT_EQ(configure(4, "rtmps://localhost/other", "second").error(), "TLS");
    EXPECT_EQ(test_support::run(platforms::save(5, "rtmps://localhost/x", "k")).error(), "TLS");
  }
  EXPECT_EQ(platforms::load(4)->second, "first");
  EXPECT_EQ(platforms::load(5)->first, "rtmps://localhost/kick");
}

}  // namespace
