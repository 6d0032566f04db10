// The diagnosis rules: every cause from its evidence, the upload rule, the
// watch over OBS's stream, masking, the record of accepted keys; and the
// transform's own evidence with a missing, failing or crashing FFmpeg (run
// from a temporary copy beside a fake).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_engine/diagnosis.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/input_watch.hpp"
#include "relay_engine/transform.hpp"
#include "relocated.hpp"
#include "run_task.hpp"

namespace {

using namespace relay_engine;
using platforms::NetCause;
using platforms::TlsCause;

// Evidence of an attempt that got as far as `stage`, with no fault recorded. The builders below
// start from it and add one kind of fact. The host matters because the expected sentences quote
// it.
AttemptEvidence at(RtmpStage stage) {
  AttemptEvidence e;
  e.host = "a.rtmps.youtube.com";
  e.stage = stage;
  return e;
}
// The stage stays at none because these failures come before any RTMP is spoken. The "refused" row
// looks for this fixed address in the evidence.
AttemptEvidence net(NetCause cause) {
  auto e = at(RtmpStage::none);
  e.connect.net = cause;
  e.connect.address = "127.0.0.1:443";
  return e;
}
// `detail` depends on the cause: a date for a validity error, the other name, the issuer, or the
// TLS library's own words. Each row expects to find it again in the evidence.
AttemptEvidence tls(TlsCause cause, std::string detail) {
  auto e = at(RtmpStage::none);
  e.connect.tls = cause;
  e.connect.detail = std::move(detail);
  return e;
}
// `video` chooses between two sentences for the same kind of exit: without delivered video FFmpeg
// "terminó al arrancar", with it FFmpeg "se detuvo tras 42 s", where 42 comes from the fixed 42000
// ms.
AttemptEvidence ffmpeg(TransformEnd::How how, int code, std::string lines, bool video = false) {
  auto e = at(RtmpStage::live);
  e.transform = {how, code, std::move(lines), "/opt/relaydeck/ffmpeg"};
  e.video_delivered = video;
  e.transform_ms = 42000;
  return e;
}

// One row: a result and its evidence go in, a diagnosis comes out. The code must match exactly,
// while the two text members need only occur somewhere; an empty one matches any text, because
// find("") returns 0.
struct Case {
  const char* name;
  core::Status result;
  AttemptEvidence evidence;
  const char* code;
  std::string text_has;      // a part of the whole sentence
  std::string evidence_has;  // a part of the evidence
};

// The result alone does not settle the cause. PIPE, for example, leads to SLOW, FFMPEG_SLOW,
// FFMPEG_MISSING, FFMPEG_EXIT or STREAM_UNSUITABLE, depending on the evidence beside it.
TEST(Diagnose, EveryCauseFromItsEvidence) {
  auto refused_before = at(RtmpStage::publish_sent);
  refused_before.refusal = "NetStream.Publish.BadName: invalid key •••";
  refused_before.key_accepted_before = true;
  auto refused_first = refused_before;
  refused_first.key_accepted_before = false;
  auto closed_live = at(RtmpStage::live);
  // Shown in whole seconds: 93400 ms becomes "93 s" in both the text and the evidence.
  closed_live.live_ms = 93400;
  auto closed_publish = at(RtmpStage::publish_sent);
  closed_publish.key_accepted_before = true;
  // The same end of the transform has two explanations. With the short upload recorded below it is
  // SLOW, the user's connection; the row that leaves the upload evidence at its defaults gives
  // FFMPEG_SLOW.
  auto lagged = ffmpeg(TransformEnd::How::lagged, -1, "");
  // The first two figures are the sent and needed kbps quoted in the sentence, and 97 is the
  // percentage quoted in the evidence.
  lagged.upload = {1900, 6200, 97, 12};
  lagged.upload_short = true;
  auto unsuitable =
      ffmpeg(TransformEnd::How::exited, 1, "Video codec hevc not compatible with flv");
  // This explanation outranks the plain exit: code 1 would otherwise give FFMPEG_EXIT. FFmpeg's
  // own line is still kept in the evidence.
  unsuitable.input_unsuitable = "OBS envía video HEVC, que las copias no pueden llevar";
  auto rejected = at(RtmpStage::connect_sent);
  rejected.refusal = "Application not found";

  // Rows with core::Status{} are attempts that ended without an error because the peer closed the
  // connection. They still need a diagnosis, and the stage reached tells them apart: connect_sent
  // gives CLOSED, publish_sent PUBLISH_CLOSED, live CLOSED_LIVE.
  const std::vector<Case> table = {
      {"no such name", core::fail("TCP"), net(NetCause::name_not_found), "DNS",
       "No se encuentra el servidor a.rtmps.youtube.com: revisa la dirección", "no existe"},
      {"resolver failed", core::fail("TCP"), net(NetCause::name_failed), "DNS",
       "No se encuentra el servidor", ""},
      {"resolver slow", core::fail("TIMEOUT"), net(NetCause::name_timeout), "DNS",
       "No se encuentra", "6 s"},
      {"refused", core::fail("TCP"), net(NetCause::refused), "REFUSED", "rechaza la conexión",
       "127.0.0.1:443"},
      {"unreachable", core::fail("TCP"), net(NetCause::unreachable), "UNREACHABLE",
       "No hay ruta hasta a.rtmps", "red inaccesible"},
      {"no answer", core::fail("TIMEOUT"), net(NetCause::connect_timeout), "TIMEOUT", "no responde",
       "6 s"},
      {"silent TLS", core::fail("TIMEOUT"), net(NetCause::tls_timeout), "TIMEOUT",
       "acepta la conexión pero no responde al cifrado", "TLS sin respuesta"},
      {"expired", core::fail("TLS"), tls(TlsCause::expired, "2026-12-30 10:00 UTC"), "TLS_EXPIRED",
       "El certificado de a.rtmps.youtube.com caducó", "2026-12-30"},
      {"not yet valid", core::fail("TLS"), tls(TlsCause::not_yet_valid, "2027-03-01 10:00 UTC"),
       "TLS_NOT_YET_VALID", "aún no es válido", "2027-03-01"},
      {"wrong name", core::fail("TLS"), tls(TlsCause::wrong_name, "otro.example"), "TLS_NAME",
       "El certificado de a.rtmps.youtube.com es de otro nombre", "otro.example"},
      {"unknown CA", core::fail("TLS"), tls(TlsCause::unknown_ca, "Rogue CA"), "TLS_UNKNOWN_CA",
       "autoridad desconocida", "Rogue CA"},
      {"old TLS", core::fail("TLS"), tls(TlsCause::version, "unsupported protocol"), "TLS_VERSION",
       "a.rtmps.youtube.com pide una versión de TLS anterior a 1.2", "unsupported protocol"},
      {"connect rejected", core::fail("REJECT"), rejected, "CONNECT_REJECTED",
       "YouTube rechazó la conexión RTMP: Application not found", "Application not found"},
      {"publish refused, key seen before", core::fail("PUBLISH"), refused_before, "PUBLISH_REFUSED",
       "YouTube rechazó la emisión: NetStream.Publish.BadName: invalid key •••. La clave fue "
       "aceptada antes en "
       "esta sesión: puede que la hayas regenerado en la plataforma",
       "BadName"},
      {"closed after the key, seen before", core::Status{}, closed_publish, "PUBLISH_CLOSED",
       "YouTube cerró la conexión al recibir la clave de emisión: revisa la clave. La clave fue "
       "aceptada antes",
       "sin respuesta"},
      {"closed live", core::Status{}, closed_live, "CLOSED_LIVE",
       "YouTube cerró la conexión tras 93 s en directo", "93 s"},
      {"reset live", core::fail("NETWORK"), closed_live, "CLOSED_LIVE",
       "YouTube cortó la conexión tras 93 s", ""},
      {"closed before accepting", core::Status{}, at(RtmpStage::connect_sent), "CLOSED",
       "sin aceptar la aplicación RTMP", ""},
      {"closed in the handshake", core::fail("EOF"), at(RtmpStage::handshake), "RTMP_HANDSHAKE",
       "no completa el saludo RTMP", ""},
      {"silent handshake", core::fail("HANDSHAKE"), at(RtmpStage::handshake), "RTMP_HANDSHAKE",
       "no responde al saludo RTMP", "8 s"},
      {"publish never answered", core::fail("TIMEOUT"), at(RtmpStage::publish_sent), "NO_ANSWER",
       "no respondió a la petición de emisión", ""},
      {"no video", core::fail("TIMEOUT"), at(RtmpStage::live), "NO_VIDEO", "No llega video de OBS",
       "17 s"},
      {"slow upload", core::fail("PIPE"), lagged, "SLOW",
       "Tu subida no alcanza: se envían 1900 de 6200 kbps a YouTube", "97 %"},
      {"FFmpeg behind, upload fine", core::fail("PIPE"), ffmpeg(TransformEnd::How::lagged, -1, ""),
       "FFMPEG_SLOW", "FFmpeg no procesa a tiempo", ""},
      {"FFmpeg missing", core::fail("PIPE"), ffmpeg(TransformEnd::How::missing, -1, ""),
       "FFMPEG_MISSING", "No se encuentra FFmpeg", "/opt/relaydeck/ffmpeg"},
      {"FFmpeg exits at start", core::fail("PIPE"),
       ffmpeg(TransformEnd::How::exited, 1, "Conversion failed!"), "FFMPEG_EXIT",
       "FFmpeg terminó al arrancar (código 1): Conversion failed!", "código 1"},
      {"FFmpeg crashes later", core::fail("PIPE"), ffmpeg(TransformEnd::How::exited, 139, "", true),
       "FFMPEG_EXIT", "FFmpeg se detuvo tras 42 s (código 139)", "139"},
      {"stream unsuitable", core::fail("PIPE"), unsuitable, "STREAM_UNSUITABLE",
       "FFmpeg no puede enviar a YouTube la señal de OBS: OBS envía video HEVC",
       "hevc not compatible"},
      {"write stalled", core::fail("WRITE"), at(RtmpStage::live), "WRITE_STALLED",
       "se detuvo durante 8 s", ""},
      {"not configured", core::fail("EMPTY"), at(RtmpStage::none), "NOT_CONFIGURED",
       "Falta la clave de YouTube", ""},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto d = diagnose(c.result, c.evidence, "YouTube");
    // Ends the whole test at the first row without a diagnosis, since the checks below dereference
    // it.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->code, c.code);
    EXPECT_NE(d->text.find(c.text_has), std::string::npos) << d->text;
    EXPECT_NE(d->evidence.find(c.evidence_has), std::string::npos) << d->evidence;
    EXPECT_FALSE(d->brief.empty());
    // size() counts bytes, and an accented letter takes two in UTF-8, so the room for Spanish text
    // is a little under 40 characters.
    EXPECT_LT(d->brief.size(), 40u);
  }
}

TEST(Diagnose, TheRemarkOnAnEarlierKeyOnlyWhenItWasAccepted) {
  // The same evidence is judged twice with only the flag changed, so the remark can depend on
  // nothing else.
  auto e = at(RtmpStage::publish_sent);
  e.refusal = "NetStream.Publish.BadName";
  EXPECT_EQ(diagnose(core::fail("PUBLISH"), e, "Twitch")->text.find("aceptada antes"),
            std::string::npos);
  e.key_accepted_before = true;
  EXPECT_NE(diagnose(core::fail("PUBLISH"), e, "Twitch")->text.find("aceptada antes"),
            std::string::npos);
}

TEST(Diagnose, CancelledAttemptsHaveNone) {
  // Being stopped by its owner is not a fault, even for an attempt that was live. Callers must
  // therefore test the result before using it.
  EXPECT_FALSE(diagnose(core::fail("CANCELLED"), at(RtmpStage::live), "Kick"));
}

TEST(PlatformName, TableNameOrTheCustomHost) {
  // Destination 4 has a name in the table, which wins over the host; 7 has none and shows the host
  // itself.
  EXPECT_EQ(platform_name(4, "live.twitch.tv"), "Twitch");
  EXPECT_EQ(platform_name(7, "rtmp.example.org"), "rtmp.example.org");
}

// Two separate rules are tested. A known secret is replaced wherever it occurs, even inside a
// longer word; with no secret given, a long run that looks like a key is replaced as a whole.
TEST(MaskSecrets, KeysAndKeyLikeRunsNeverLeave) {
  // Each row is input, known secret, expected output. The 20 characters after "token=" are masked
  // and the run stops at '&', while the 14-character pointer in FFmpeg's prefix must survive, as
  // log lines would lose their meaning otherwise.
  const std::vector<std::tuple<std::string, std::string, std::string>> table = {
      {"invalid key live_1234_abcd", "live_1234_abcd", "invalid key •••"},
      {"rejected live_abcd1234", "abcd1234", "rejected live_•••"},  // inside a short run
      {"stream sk_us-west_9f8e7d6c5b4a3210 refused", "", "stream ••• refused"},
      {"Conversion failed!", "", "Conversion failed!"},
      {"[flv @ 0x55d2c3a1b2c0] Video codec hevc not compatible", "",
       "[flv @ 0x55d2c3a1b2c0] Video codec hevc not compatible"},
      {"token=abcdefghijklmnop1234&x=1", "", "token=•••&x=1"},
      {"short k3y", "k3y", "short k3y"},  // too short to be a key: left, and not a secret to mask
  };
  for (const auto& [in, secret, out] : table) EXPECT_EQ(mask_secrets(in, secret), out) << in;
}

// Each call reports one window: kbps sent, kbps needed, the share of time spent writing, and the
// length in seconds. The change is returned only by the window that causes it.
TEST(UploadWatch, TenShortSecondsMakeItSlowFiveGoodOnesClearIt) {
  UploadWatch w;
  using C = UploadWatch::Change;
  // Half of the needed rate is short. Nine such seconds are still tolerated; the tenth raises the
  // warning.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(w.window(3000, 6000, 0.2, 1.0), C::none) << i;
  EXPECT_EQ(w.window(3000, 6000, 0.2, 1.0), C::appeared);
  EXPECT_EQ(w.figures().sent_kbps, 3000u);
  EXPECT_EQ(w.figures().need_kbps, 6000u);
  EXPECT_EQ(w.figures().slow_seconds, 10u);
  EXPECT_EQ(w.window(3000, 6000, 0.2, 1.0), C::none);  // appears once
  // Four good seconds are not enough to clear it, the fifth is.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.window(6100, 6000, 0.1, 1.0), C::none);
  EXPECT_EQ(w.window(6100, 6000, 0.1, 1.0), C::cleared);
  EXPECT_FALSE(w.slow());
}

TEST(UploadWatch, ALongWindowWithoutFramesIsNoUploadEvidence) {
  UploadWatch w;
  // Twelve seconds would pass the ten-second mark in one step, but nothing was sent and no time
  // was spent writing: there was nothing to send, so the window says nothing about the upload.
  EXPECT_EQ(w.window(0, 6000, 0.0, 12.0), UploadWatch::Change::none);
  EXPECT_FALSE(w.short_now());
  // The same length with writes busy 95 % of the time does count, and one window is enough.
  EXPECT_EQ(w.window(100, 6000, 0.95, 12.0),
            UploadWatch::Change::appeared);  // but writing all along is
}

TEST(UploadWatch, AGoodWindowRestartsTheCountAndBusyWritesCountAsShort) {
  UploadWatch w;
  using C = UploadWatch::Change;
  for (int i = 0; i < 9; ++i) w.window(3000, 6000, 0.0, 1.0);
  // 5900 of 6000 kbps is good enough to forget the nine short seconds before it. The next nine
  // again give none, and only the tenth makes the warning appear.
  EXPECT_EQ(w.window(5900, 6000, 0.1, 1.0), C::none);  // 98 %: good
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(w.window(4500, 0, 0.92, 1.0), C::none);  // vertical: rate unknown
  // With a needed rate of 0 there is nothing to compare 4500 kbps with, so the busy share of 0.92
  // alone marks these windows as short.
  EXPECT_EQ(w.window(4500, 0, 0.92, 1.0), C::appeared);
  EXPECT_EQ(w.figures().busy_percent, 92u);
}

// ---- OBS's stream ----

rtmp::Bytes bytes(std::vector<std::uint8_t> v) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

// Plays a made-up OBS stream into an InputWatch. `clock` carries on between calls, so several
// seconds() calls form one continuous stream, and `changed` keeps the result of each window.
struct Feed {
  InputWatch watch;
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& w : watch.warnings()) out.push_back(w["code"]);
    return out;
  }
  void video(std::vector<std::uint8_t> head, std::uint32_t ts) {
    auto b = bytes(std::move(head));
    watch.frame(kind_video, *b, ts);
  }
  void audio(std::vector<std::uint8_t> head, std::uint32_t ts) {
    auto b = bytes(std::move(head));
    watch.frame(kind_audio, *b, ts);
  }
  // Seconds of 30 fps H.264 with a key frame every `key_ms`, AAC beside it.
  void seconds(int n, std::uint32_t key_ms, double kbps = 3000) {
    // One pass is 30 frames and one closed window. At 33 ms a frame that is 990 ms of stream time
    // at most, a little less than a second.
    for (int s = 0; s < n; ++s) {
      for (int f = 0; f < 30; ++f) {
        const std::uint32_t ts = clock;
        // In the first byte of an FLV video tag the high half is 1 for a key frame and 2 for an
        // inter frame; the low half, 7, is H.264.
        video({static_cast<std::uint8_t>(ts % key_ms == 0 ? 0x17 : 0x27), 0x01, 0, 0, 0}, ts);
        audio({0xAF, 0x01}, ts);
        // With key_ms 2000 the clock goes from 1980 to 2013; 2013 % 2000 is 13, below 33, so it is
        // set back to 2000. Without that the steps would jump over the multiples of key_ms and the
        // key frames would be missed.
        clock += 33;
        if (clock % key_ms < 33) clock -= clock % key_ms;  // land exactly on the key frame
      }
      changed.push_back(watch.window(kbps));
    }
  }
  std::uint32_t clock = 0;
  std::vector<bool> changed;
};

TEST(InputWatch, KeyFrameIntervalMeasuredFromTheStream) {
  Feed f;
  f.seconds(12, 2000);
  EXPECT_TRUE(f.codes().empty());
  Feed slow;
  // Key frames fall at 0, 10000 and 20000 ms, so 22 passes give two measured intervals of 10 s.
  slow.seconds(22, 10000);
  ASSERT_EQ(slow.codes(), std::vector<std::string>{"KEYFRAME"});
  EXPECT_EQ(slow.watch.warnings()[0]["text"],
            "El intervalo de fotogramas clave de OBS es de 10 s; ajústalo a 2 s en OBS → Ajustes → "
            "Salida");
  // Back to 2 s: the warning clears at the next measured interval.
  slow.seconds(5, 2000);
  EXPECT_TRUE(slow.codes().empty());
}

TEST(InputWatch, HalfSecondsAreShownWithAComma) {
  InputWatch w;
  auto key = bytes({0x17, 0x01, 0, 0, 0});
  w.frame(kind_video, *key, 1000);
  // 5500 - 1000 is 4500 ms, written "4,5 s" in the Spanish text.
  w.frame(kind_video, *key, 5500);
  // window returns true whenever the set of warnings changed: here because one appeared, further
  // down because it went away.
  ASSERT_TRUE(w.window(3000));
  EXPECT_EQ(w.warnings()[0]["text"],
            "El intervalo de fotogramas clave de OBS es de 4,5 s; ajústalo a 2 s en OBS → Ajustes "
            "→ Salida");
  w.frame(kind_video, *key, 9500);  // exactly 4 s: accepted
  EXPECT_TRUE(w.window(3000));
  EXPECT_TRUE(w.warnings().empty());
}

TEST(InputWatch, CodecsCopiesCannotCarry) {
  struct CodecCase {
    std::uint8_t kind;
    std::vector<std::uint8_t> head;
    const char* code;
    const char* said;
  };
  // A codec is named in one of two ways: by a four-letter code after the first byte, or by a
  // number within the first byte (0x1C, 0x2F). The last two rows are H.264 and AAC; their null
  // code means that no warning may appear.
  const std::vector<CodecCase> table = {
      {kind_video, {0x90, 'h', 'v', 'c', '1'}, "VIDEO_CODEC", "OBS envía video HEVC"},
      {kind_video, {0x91, 'a', 'v', '0', '1', 0}, "VIDEO_CODEC", "OBS envía video AV1"},
      {kind_video, {0x1C, 0x01}, "VIDEO_CODEC", "OBS envía video HEVC"},
      {kind_audio, {0x9F, 'O', 'p', 'u', 's'}, "AUDIO_CODEC", "OBS envía audio Opus"},
      {kind_audio, {0x2F, 0x00}, "AUDIO_CODEC", "OBS envía audio MP3"},
      {kind_video, {0x17, 0x00}, nullptr, nullptr},
      {kind_audio, {0xAF, 0x00}, nullptr, nullptr},
  };
  for (const auto& c : table) {
    // A new watch for each row, so that no warning carries over; a single frame must be enough to
    // recognise the codec.
    InputWatch w;
    auto b = bytes(c.head);
    w.frame(c.kind, *b, 0);
    const bool changed = w.window(3000);
    if (!c.code) {
      EXPECT_FALSE(changed);
      continue;
    }
    ASSERT_TRUE(changed) << c.code;
    ASSERT_EQ(w.warnings().size(), 1u);
    EXPECT_EQ(w.warnings()[0]["code"], c.code);
    // rfind with position 0 only matches at the start, so the sentence must begin with these
    // words.
    EXPECT_EQ(std::string(w.warnings()[0]["text"]).rfind(c.said, 0), 0u) << w.warnings()[0]["text"];
  }
}

TEST(InputWatch, HevcKeyFramesOverEnhancedRtmpAreMeasuredToo) {
  InputWatch w;
  auto key = bytes({0x91, 'h', 'v', 'c', '1', 0, 0, 0});
  w.frame(kind_video, *key, 0);
  w.frame(kind_video, *key, 10000);
  // The interval is available straight after the second key frame, before any window is closed.
  EXPECT_EQ(w.key_interval_ms(), 10000u);
}

TEST(InputWatch, BitrateSwingingByMoreThanHalf) {
  Feed f;
  // A fall from 6000 to 2000 kbps is a dip of more than half. The first is window 6 and the
  // second, to 2500, window 9; two dips within ten windows raise the warning.
  f.seconds(5, 2000, 6000);
  f.seconds(1, 2000, 2000);  // one dip: not yet
  EXPECT_TRUE(f.codes().empty());
  f.seconds(2, 2000, 6000);
  f.seconds(1, 2000, 2500);  // a second within ten windows
  ASSERT_EQ(f.codes(), std::vector<std::string>{"BITRATE_SWING"});
  EXPECT_EQ(f.watch.warnings()[0]["text"], "OBS está perdiendo fotogramas al codificar");
  // Ten steady windows push both dips out of the range that is looked at.
  f.seconds(10, 2000, 6000);
  EXPECT_TRUE(f.codes().empty());
}

TEST(InputWatch, SteadyInputChangesNothingAfterTheFirstWindow) {
  Feed f;
  f.seconds(8, 2000, 6000);
  // The first window is included: with nothing to warn about, it is no change either.
  for (bool c : f.changed) EXPECT_FALSE(c);
}

TEST(UnsuitableInput, ReadsTheCodecWarningOnly) {
  core::StatusDocument doc;
  EXPECT_EQ(unsuitable_input(doc), "");
  // The KEYFRAME entry comes first on purpose: the entry must be picked by its code, not by its
  // place.
  doc.set("obsWarnings",
          core::Json::array({{{"code", "KEYFRAME"}, {"text", "k"}},
                             {{"code", "VIDEO_CODEC"}, {"text", "OBS envía video HEVC"}}}));
  EXPECT_EQ(unsuitable_input(doc), "OBS envía video HEVC");
}

TEST(DiagnosisEntry, WrittenBesideTheIssueAndErased) {
  core::StatusDocument doc;
  // The braces hold code, brief, text and evidence; 2 and 12345 come back below as attempts and
  // retryAt. The entry is filed under the destination number as a string, "3".
  write_diagnosis(doc, 3, {"DNS", "Servidor no encontrado", "No se encuentra el servidor x", "y"},
                  2, 12345);
  auto s = doc.snapshot();
  EXPECT_EQ(s["diagnosis"]["3"]["code"], "DNS");
  EXPECT_EQ(s["diagnosis"]["3"]["attempts"], 2);
  EXPECT_EQ(s["diagnosis"]["3"]["retryAt"], 12345);
  clear_diagnosis(doc, 3);
  EXPECT_TRUE(doc.snapshot()["diagnosis"].empty());
}

TEST(AcceptedKeys, SameKeySameDestinationOnly) {
  auto& keys = accepted_keys();
  keys.remember(5, "live_kick_key_0001");
  // Both parts must match: another key for destination 5 is unknown, and so is the same key for
  // destination 6.
  EXPECT_TRUE(keys.seen(5, "live_kick_key_0001"));
  EXPECT_FALSE(keys.seen(5, "live_kick_key_0002"));
  EXPECT_FALSE(keys.seen(6, "live_kick_key_0001"));
}

// FFmpeg's progress output is made of key=value lines, and these are not log lines, even with a
// trailing carriage return. An "=" is absent from the two log lines accepted here.
TEST(TransformEvidence, LogLinesAndExitCodes) {
  EXPECT_FALSE(is_log_line("frame=12"));
  EXPECT_FALSE(is_log_line("stream_0_0_q=-1.0"));
  EXPECT_FALSE(is_log_line("progress=continue\r"));
  EXPECT_TRUE(is_log_line("[flv @ 0x1] Video codec hevc not compatible with flv"));
  EXPECT_TRUE(is_log_line("Conversion failed!"));
  EXPECT_FALSE(is_log_line(""));
  // These are wait statuses: the exit code sits in the second byte, so 1 << 8 is exit code 1. A
  // bare 11 means ended by signal 11 and becomes 128 + 11 = 139, as a shell reports it; -1, no
  // status at all, passes through.
  EXPECT_EQ(exit_code(1 << 8), 1);
  EXPECT_EQ(exit_code(11), 139);  // killed by SIGSEGV
  EXPECT_EQ(exit_code(-1), -1);
  EXPECT_EQ(transform_end(core::fail("LAGGED")), TransformEnd::How::lagged);
  EXPECT_EQ(transform_end(core::fail("EXIT")), TransformEnd::How::exited);
}

// ---- the transform's evidence with a fake FFmpeg beside a copy of this program ----

TransformEnd run_fake() {
  // Runs the transform with whatever FFmpeg lies beside this executable. No frame is put on the
  // bus, and the result of process is dropped, because the report carries the evidence the tests
  // look at.
  boost::asio::io_context ctx;
  auto bus = FrameBus::create();
  auto [tx, rx] = OutputQueue::create();
  (void)rx;
  auto report = std::make_shared<TransformReport>();
  (void)test_support::run(ctx, process(1, bus.subscribe(), {}, tx, report));
  return report->get();
}

TEST(RelocatedDiagnosis, MissingFfmpeg) {
  // The checks hold only for the copy in the temporary folder; in the ordinary run the build's own
  // FFmpeg lies beside the program.
  if (!relay_test::relocated()) GTEST_SKIP();
  const auto end = run_fake();
  EXPECT_EQ(end.how, TransformEnd::How::missing);
  EXPECT_EQ(std::filesystem::path(end.path).filename(), "ffmpeg");
}

TEST(RelocatedDiagnosis, FailingFfmpeg) {
  if (!relay_test::relocated()) GTEST_SKIP();
  const auto end = run_fake();
  EXPECT_EQ(end.how, TransformEnd::How::exited);
  EXPECT_EQ(end.exit_code, 1);
  // Of the fake's six lines, frame=0 and progress=end are progress output and left out. The first
  // three of the rest are kept and joined with " | ", with the key in them masked, and the fourth
  // is dropped.
  EXPECT_EQ(
      end.first_lines,
      "[flv @ 0x5] Unknown key ••• | pipe:0: Invalid data found when processing input | third");
}

TEST(RelocatedDiagnosis, CrashingFfmpeg) {
  if (!relay_test::relocated()) GTEST_SKIP();
  const auto end = run_fake();
  EXPECT_EQ(end.how, TransformEnd::How::exited);
  // The fake shell kills itself with SIGSEGV, signal 11, so the transform must report the signal
  // as 139 rather than a normal exit.
  EXPECT_EQ(end.exit_code, 128 + 11);
}

// The lookup goes by the place of the running executable, so each case needs a process of its own.
// This test starts them and passes on their output when one fails.
TEST(TransformDiagnosis, MissingFailingAndCrashingFfmpeg) {
  EXPECT_TRUE(relay_test::relocated_test_passes("RelocatedDiagnosis.MissingFfmpeg", std::nullopt));
  EXPECT_TRUE(relay_test::relocated_test_passes(
      "RelocatedDiagnosis.FailingFfmpeg",
      "#!/bin/sh\nprintf 'frame=0\\n[flv @ 0x5] Unknown key a1b2c3d4e5f6a7b8c9d0\\n"
      "pipe:0: Invalid data found when processing input\\nprogress=end\\nthird\\nfourth is not "
      "kept\\n' >&2\n"
      "exit 1\n"));
  EXPECT_TRUE(relay_test::relocated_test_passes("RelocatedDiagnosis.CrashingFfmpeg",
                                                "#!/bin/sh\nkill -SEGV $$\n"));
}

}  // namespace
