// `probe_all` against the fake ingest servers (RTMP handshake over verified
// TLS) and the YouTube Data API fake.
#include <gtest/gtest.h>

#include "accounts_support.hpp"
#include "fake_platforms.hpp"
#include "platforms/accounts.hpp"
#include "platforms/destinations.hpp"
#include "platforms/google_token.hpp"

namespace {

using namespace accounts_test;
using fake_platforms::Json;

// Used both as the stored server of destination 0 and as the ingest address of the streams in the
// fake account.
const std::string kYouTube = "rtmps://a.rtmps.youtube.com/live2";
const std::string kFacebook = "rtmps://live-api-s.facebook.com:443/rtmp";
// Expected for destination 1, where a finished handshake is reported but reception stays
// unconfirmed.
const std::string kPending = "RTMPS conectado · Recepción pendiente de confirmar en la plataforma";

// Members are built in this order and destroyed in reverse: the fake servers need the directory
// first, and the runtime goes away before the store and the servers its work may use.
class Probe : public ::testing::Test {
 protected:
  TempDir dir{"probe"};
  fake_platforms::FakePlatforms fake{dir / "fake"};
  std::shared_ptr<vault::MemoryStore> store = fresh_vault();
  core::Runtime runtime{2};

  // Writes the record straight into the vault, without the trimming and key checks of `configure`,
  // so a blank key or one with a trailing space can be stored. The index must have a record, 0 to
  // 7.
  void put(unsigned i, const std::string& url, const std::string& key) {
    ASSERT_TRUE(vault::save(std::string(*platforms::record_of(i)), Json::array({url, key}).dump()));
  }
  // Runs the command to its end and returns the eight texts, where the position is the destination
  // index.
  std::vector<std::string> probe_all() {
    auto a = run(runtime, platforms::probe_all_command());
    EXPECT_TRUE(a);
    EXPECT_TRUE(a->is_array() && a->size() == 8) << a->dump();
    return a->get<std::vector<std::string>>();
  }
  std::string youtube_text() { return probe_all()[0]; }
};

// First in this process: no Google sign-in yet.
TEST_F(Probe, EveryTextWithoutGoogle) {
  put(0, kYouTube, "key-0");
  put(1, kFacebook, "FB-1-0-key");
  put(2, "rtmps://closing.ingest.test/rtmp", "key");
  put(3, "rtmps://silent.ingest.test/app", "key");
  put(4, "rtmps://localhost/live4", "key");  // nothing listens there
  // Three strings instead of two: the record of index 5 exists but does not load, which gives a
  // different text from a missing one.
  ASSERT_TRUE(vault::save("kick", R"(["rtmps://a.rtmps.youtube.com/x","k","extra"])"));
  // Same host as destination 1, so the connection count below also shows that a blank key opens no
  // connection.
  put(6, "rtmps://live-api-s.facebook.com/rtmp", "   ");
  // 7 is never configured and finishes first.
  const auto began = std::chrono::steady_clock::now();
  // The texts come back in index order, whichever probe finishes first.
  const auto texts = probe_all();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "RTMPS conectado · Revisa la recepción en Studio o conecta Google.",
                       kPending,
                       "Conexión fallida · RTMP",
                       "Conexión fallida · TIMEOUT",
                       "Conexión fallida · TCP",
                       "No se pudo leer la configuración",
                       "Falta la clave",
                       "Falta configurar el destino",
                   }));
  std::printf("probe_all with one silent RTMP server answered after %lld ms\n",
              static_cast<long long>(took.count()));
  // The call answers only when the slowest probe is done, here the silent server at index 3, which
  // has to run into its time limit.
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 12s);
  // Handshakes only: not one byte of RTMP commands reached a server.
  EXPECT_EQ(fake.rtmp_handshakes(), 2);
  EXPECT_TRUE(test_support::eventually([&] { return fake.rtmp_bytes_after_handshake() == 0; }, 1s));
  EXPECT_EQ(fake.tls_connections("live-api-s.facebook.com"), 1);  // not for the blank key of 6
  // Without a Google token the YouTube Data API is not asked at all.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Probe, NothingConfiguredIsEightTimesMissing) {
  EXPECT_EQ(probe_all(), std::vector<std::string>(8, "Falta configurar el destino"));
}

// The stored key picks a stream, the stream's status gives the first half of the text, and the
// events bound to that stream's id give the second half.
TEST_F(Probe, YouTubeReceptionTable) {
  // Without this token each row would end in the text that asks to connect Google, as in the first
  // test.
  ASSERT_TRUE(platforms::store_google_token(fake.issue_google_token()));
  struct Row {
    const char* name;
    std::string key;
    std::function<void(fake_platforms::Account&)> setup;
    std::string text;
  };
  const std::vector<Row> rows{
      {"active stream, one active event", "key-live",
       [](auto& a) {
         a.streams = {{"s-live", "P", "key-live", kYouTube, "active"}};
         // key-live leads to s-live, and s-live to v1. The event v2 is bound to s-other and stays
         // out of the text.
         a.broadcasts = {{"v1", "Final de copa", "active", "s-live"},
                         {"v2", "Otro", "upcoming", "s-other"}};
       },
       "YouTube recibe datos · Final de copa (en vivo)"},
      {"no data, two upcoming events, one untitled", "key-up",
       [](auto& a) {
         // The active stream has another key, so its status must not count: s-up is only "ready",
         // which reads as no data.
         a.streams = {{"s-other", "O", "key-other", kYouTube, "active"},
                      {"s-up", "P", "key-up", kYouTube, "ready"}};
         // A null title is replaced by "Evento"; both events bound to s-up are listed, joined by a
         // comma.
         a.broadcasts = {{"v1", "Ensayo", "upcoming", "s-up"}, {"v2", nullptr, "upcoming", "s-up"}};
       },
       "YouTube sin datos · Ensayo (programado), Evento (programado)"},
      {"empty title kept", "key-up",
       [](auto& a) {
         a.streams = {{"s-up", "P", "key-up", kYouTube, "inactive"}};
         // Only null is replaced. An empty title stays empty, which leaves two spaces before the
         // bracket.
         a.broadcasts = {{"v1", "", "upcoming", "s-up"}};
       },
       "YouTube sin datos ·  (programado)"},
      {"no bound event", "key-up",
       [](auto& a) {
         a.streams = {{"s-up", "P", "key-up", kYouTube, "inactive"}};
         a.broadcasts = {{"v1", "Otro", "upcoming", "s-x"}};
       },
       "YouTube sin datos · Sin evento asociado en la lista. Comprueba la clave."},
      {"event listing fails", "key-live",
       [](auto& a) {
         a.streams = {{"s-live", "P", "key-live", kYouTube, "active"}};
         // The stream status is already known when the event list fails, so the text keeps that
         // half and drops the event part.
         a.overrides["www.googleapis.com /youtube/v3/liveBroadcasts"] = {
             500, R"({"error":{"code":500}})"};
       },
       "YouTube recibe datos"},
      {"key of another account", "key-mine",
       [](auto& a) {
         a.streams = {{"s", "P", "key-theirs", kYouTube, "active"}};
       },
       "La clave no figura en las primeras 50 señales de la cuenta. Revisa la cuenta y el evento."},
      {"key stored with a trailing space", "key-live ",
       [](auto& a) {
         // Keys are compared exactly: the stored "key-live " does not match "key-live".
         a.streams = {{"s-live", "P", "key-live", kYouTube, "active"}};
       },
       "La clave no figura en las primeras 50 señales de la cuenta. Revisa la cuenta y el evento."},
      {"stream list refused (expired token)", "key-live",
       [](auto& a) {
         // The RTMPS handshake does not depend on Google, so its result is still reported next to
         // the request to sign in again.
         a.overrides["www.googleapis.com /youtube/v3/liveStreams"] = {401,
                                                                      R"({"error":{"code":401}})"};
       },
       "RTMPS conectado · Vuelve a conectar Google para consultar la recepción."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    put(0, kYouTube, row.key);
    // A new Account also clears the overrides, so the 500 and 401 answers do not reach later rows.
    fake.with([&](auto& a) {
      a = fake_platforms::Account{};
      row.setup(a);
    });
    EXPECT_EQ(youtube_text(), row.text);
  }
  auto listed = fake.requests_to("www.googleapis.com", "/youtube/v3/liveStreams");
  ASSERT_FALSE(listed.empty());
  // One page of 50 is requested, the same number the "primeras 50 señales" text gives the user.
  EXPECT_EQ(listed[0].target, "/youtube/v3/liveStreams?part=status,cdn&mine=true&maxResults=50");
}

}  // namespace
