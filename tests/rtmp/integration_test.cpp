// Real peers over loopback: FFmpeg publishing into the server session, the
// client session publishing into nginx-rtmp, and servers refusing the client.
// Runs inside a private network namespace (label integration).
#include <gtest/gtest.h>

#include <fstream>

#include "child_process.hpp"
#include "posix_io.hpp"
#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/rtmp/flv.hpp"
#include "relay_engine/rtmp/server_session.hpp"
#include "temp_dir.hpp"
#include "test_util.hpp"

namespace {

using namespace rtmp;
using namespace rtmp_test;
using test_support::Child;
using test_support::run_output;
using test_support::TempDir;

// The ingest tests expect this whole string as the stream key; the publishing tests use its first
// eight characters as the stream name.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// A file that cannot be opened gives an empty string, so this can be used in failure messages
// before a log exists.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What one ingest run saw. The two `first_` members stay null until a message of that kind
// arrives. An empty `error` with `finished` false means that the peer closed the connection before
// it ended the publish.
struct Ingested {
  std::vector<std::string> requests;
  Bytes first_audio, first_video;
  int audio = 0, video = 0, coded_video = 0;
  bool finished = false;
  std::string error;
};

// A tiny blocking ingest: the server session behind one accepted socket.
Ingested ingest(const Fd& conn, std::span<const std::uint8_t> first_bytes) {
  // Input goes through the session into `pending`; the queue is then emptied, writing packets and
  // answering requests, before the next blocking read. Reading earlier could hang, because the
  // peer may be waiting for a reply that is still queued.
  Ingested got;
  ServerSession session;
  std::vector<ServerResult> pending;
  // Returns false with `got.error` set when the session refuses the input; the callers then return
  // `got` as it stands.
  auto feed = [&](std::span<const std::uint8_t> bytes) {
    auto r = session.handle_input(bytes);
    if (!r) {
      got.error = r.error();
      return false;
    }
    append(pending, std::move(*r));
    return true;
  };
  if (!feed(first_bytes)) return got;
  for (;;) {
    while (!pending.empty()) {
      // The result is moved out before it is erased. The pointers taken from it below must stay
      // valid while `pending` changes.
      ServerResult r = std::move(pending.front());
      pending.erase(pending.begin());
      std::optional<std::uint32_t> accept;
      if (auto* p = std::get_if<Packet>(&r)) {
        if (!write_all(conn, p->bytes)) {
          got.error = "WRITE";
          return got;
        }
      } else if (auto* c = std::get_if<ConnectionRequested>(&r)) {
        got.requests.push_back("connect " + c->app_name);
        // Another application name is recorded but left unanswered, since `accept` stays empty.
        if (c->app_name == "live") accept = c->request_id;
      } else if (auto* rs = std::get_if<ReleaseStreamRequested>(&r)) {
        got.requests.push_back("release");
        accept = rs->request_id;
      } else if (auto* pr = std::get_if<PublishRequested>(&r)) {
        // Records only whether the key matched, so the request list can be compared as fixed text.
        got.requests.push_back("publish " + pr->app_name + " " + (pr->stream_key == kKey ? "right key" : "wrong key") +
                               " " + pr->mode);
        if (pr->app_name == "live" && pr->stream_key == kKey) accept = pr->request_id;
      } else if (auto* a = std::get_if<AudioData>(&r)) {
        if (!got.first_audio) got.first_audio = a->data;
        ++got.audio;
      } else if (auto* v = std::get_if<VideoData>(&r)) {
        if (!got.first_video) got.first_video = v->data;
        ++got.video;
        // In an AVC video tag the second byte is 0 for the sequence header and 1 for coded
        // pictures. A message starting 17 00 therefore raises `video` but not `coded_video`.
        if (v->data->size() >= 2 && (*v->data)[1] == 1) ++got.coded_video;
      } else if (std::holds_alternative<PublishFinished>(r)) {
        got.finished = true;
        return got;
      }
      if (accept) {
        auto answer = session.accept(*accept);
        if (!answer) {
          got.error = answer.error();
          return got;
        }
        // The answer goes to the back of the queue, so its packets are written after the results
        // already waiting, in the order the session produced them.
        append(pending, std::move(*answer));
      }
    }
    auto bytes = read_some(conn, 12000);
    if (!bytes) {
      got.error = "READ";
      return got;
    }
    // An empty read is the end of the connection. It is not an error here; the caller sees it by
    // `finished` being false.
    if (bytes->empty()) return got;
    if (!feed(*bytes)) return got;
  }
}

TEST(RealPeers, FfmpegPublishesIntoTheServerSession) {
  TempDir dir{"rtmp-peers"};
  std::uint16_t port = 0;
  // The port is already listening when FFmpeg starts, so its connect cannot come too early; `port`
  // is filled in by this call and used in the URL.
  Fd listener = listen_loopback(port);
  ASSERT_TRUE(listener);
  Child ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i", "sine", "-t", "2.5", "-c:v", "libx264",
                "-preset", "ultrafast", "-g", "60", "-c:a", "aac", "-f", "flv",
                "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + kKey},
               dir.path() / "ffmpeg.log");
  ASSERT_GT(ffmpeg.pid(), 0);
  Fd conn = accept_within(listener, 10000);
  ASSERT_TRUE(conn) << read_file(dir.path() / "ffmpeg.log");

  auto hs = run_handshake(conn, Role::server, 6000);
  ASSERT_TRUE(hs.ok) << hs.error;
  // FFmpeg sends the Flash Player 9 digest C1 (non-zero version bytes); the
  // plain echo answer is enough for it.
  ASSERT_EQ(hs.peer_first.size(), 1537u);
  // After C0 and the four time bytes, the version field of C1 is at index 5 to 8. The 1537 bytes
  // checked above are C0 plus a C1 of 1536.
  EXPECT_NE(ByteVec(hs.peer_first.begin() + 5, hs.peer_first.begin() + 9), (ByteVec{0, 0, 0, 0}));

  // Bytes read behind C2 already belong to the chunk stream. Without them the session would start
  // in the middle of the connect command.
  Ingested got = ingest(conn, hs.remaining);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.requests, (std::vector<std::string>{"connect live", "release", "publish live right key live"}));
  EXPECT_TRUE(got.finished) << "FCUnpublish/deleteStream at the end";
  ASSERT_TRUE(got.first_audio && got.first_video);
  // Both streams begin with their sequence headers: AAC (0xAF, 0) and AVC key frame (0x17, 0).
  EXPECT_EQ(ByteVec(got.first_audio->begin(), got.first_audio->begin() + 2), (ByteVec{0xaf, 0x00}));
  EXPECT_EQ(ByteVec(got.first_video->begin(), got.first_video->begin() + 2), (ByteVec{0x17, 0x00}));
  // 2.5 seconds at 30 frames per second make about 75 pictures, so 60 leaves room for a few that
  // are missing.
  EXPECT_GE(got.coded_video, 60);
  EXPECT_GE(got.audio, 50);
  // Closes our end before waiting, so that FFmpeg is not held up by a connection that nobody reads
  // any more.
  conn.reset();
  EXPECT_EQ(ffmpeg.exit_code_within(10000), std::optional<int>(0))
      << read_file(dir.path() / "ffmpeg.log");
}

// The URL carries the key with one extra letter. The session is driven by hand here: connect is
// accepted, while release and publish get no answer, and closing the socket must make FFmpeg exit
// with an error.
TEST(RealPeers, FfmpegWithWrongKeyGetsNoAnswer) {
  TempDir dir{"rtmp-peers"};
  std::uint16_t port = 0;
  Fd listener = listen_loopback(port);
  Child ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30",
                "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-f", "flv",
                "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + kKey + "x"},
               dir.path() / "ffmpeg.log");
  Fd conn = accept_within(listener, 10000);
  ASSERT_TRUE(conn);
  auto hs = run_handshake(conn, Role::server, 6000);
  ASSERT_TRUE(hs.ok) << hs.error;
  // The ingest ends the session without answering a wrong key.
  ServerSession session;
  std::vector<std::string> seen;
  ByteVec input = hs.remaining;
  // Runs until the newest entry is a publish request, with 50 rounds as an upper bound.
  // `rfind(text, 0) == 0` tests for a prefix.
  for (int rounds = 0; rounds < 50 && (seen.empty() || seen.back().rfind("publish", 0) != 0); ++rounds) {
    auto r = session.handle_input(input);
    ASSERT_TRUE(r.ok());
    for (auto& x : *r) {
      if (auto* c = std::get_if<ConnectionRequested>(&x)) {
        auto a = session.accept(c->request_id);
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(write_all(conn, packet_bytes(*a)));
      } else if (auto* p = std::get_if<Packet>(&x)) {
        ASSERT_TRUE(write_all(conn, p->bytes));
      } else if (auto* pr = std::get_if<PublishRequested>(&x)) {
        seen.push_back(std::string("publish ") + (pr->stream_key == kKey ? "right key" : "wrong key"));
      } else if (std::holds_alternative<ReleaseStreamRequested>(x)) {
        // FFmpeg has to go on to publish even without this answer, or the check on the last entry
        // below would fail.
        seen.push_back("release (not answered)");
      }
    }
    // Leaves before the next read: FFmpeg now waits for an answer to its publish, so reading again
    // could block.
    if (!seen.empty() && seen.back().rfind("publish", 0) == 0) break;
    auto more = read_some(conn, 8000);
    ASSERT_TRUE(more && !more->empty());
    input = *more;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "publish wrong key");
  conn.reset();
  auto rc = ffmpeg.exit_code_within(10000);
  ASSERT_TRUE(rc.has_value());
  EXPECT_NE(*rc, 0) << "FFmpeg reports the failed publish";
}

// An nginx-rtmp server with its own directory and port, which records everything published to
// `live0`. Members are destroyed in reverse order, so the process goes before the directory that
// it writes to.
struct Nginx {
  TempDir dir{"rtmp-peers"};
  std::uint16_t port = free_port();
  // Optional because the configuration file must be written before the process is started in the
  // constructor body.
  std::optional<Child> process;

  Nginx() {
    std::filesystem::create_directories(dir.path() / "rec");
    std::ofstream conf(dir.path() / "nginx.conf");
    // With `daemon off` and `master_process off` nginx stays in the very process that was started,
    // so the signal sent by stop() reaches the server itself.
    conf << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
         << "daemon off;\nmaster_process off;\n"
         << "pid " << (dir.path() / "nginx.pid").string() << ";\n"
         << "error_log " << (dir.path() / "error.log").string() << " info;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { access_log off; server { listen 127.0.0.1:" << port << ";\n"
         << "  application live0 { live on; record all; record_path " << (dir.path() / "rec").string() << "; }\n"
         << "} }\n";
    // Flushes the file now. Otherwise the text could still sit in the stream's buffer when nginx
    // reads its configuration.
    conf.close();
    process.emplace(std::vector<std::string>{"nginx", "-c", (dir.path() / "nginx.conf").string(), "-p",
                                             dir.path().string(), "-e", (dir.path() / "error.log").string()},
                    dir.path() / "nginx.out");
  }
  std::string log() const { return read_file(dir.path() / "error.log") + read_file(dir.path() / "nginx.out"); }
  // Asks nginx to end and gives it up to five seconds, so that the recording can be examined once
  // it is no longer being written. The exit code is ignored.
  void stop() {
    process->signal(SIGTERM);
    process->exit_code_within(5000);
  }
};

// `events` lists the session results in order as text, without packets, unhandled messages and
// acknowledgements. `sent_tags` counts the audio and video tags that the session took, which
// happens before their packets reach the socket.
struct Published {
  std::vector<std::string> events;
  std::string error;
  int sent_tags = 0;
};

// The publisher loop in blocking form: connect, publish, send every FLV tag.
Published publish_flv(std::uint16_t port, const std::string& app, const std::vector<flv::Tag>& tags) {
  // Uses the same queue pattern as ingest(): all pending results are handled before the next read.
  // A rejected connect or a server that closes is reported through `events`, with `error` left
  // empty; `error` is for failures of the socket, the handshake or the session.
  Published out;
  Fd conn = connect_loopback(port, 5000);
  if (!conn) return {{}, "CONNECT", 0};
  auto hs = run_handshake(conn, Role::client, 8000);
  if (!hs.ok) return {{}, hs.error, 0};
  auto created = ClientSession::create({"rtmp://127.0.0.1:" + std::to_string(port) + "/" + app});
  ClientSession session = std::move(created.session);
  std::vector<ClientResult> pending = std::move(created.results);
  auto connect = session.request_connection(app);
  append(pending, std::move(*connect));
  // The server may have sent chunk data right behind S2, and the handshake has already consumed it
  // from the socket.
  if (auto r = session.handle_input(hs.remaining); r) append(pending, std::move(*r));
  bool media_sent = false;
  for (;;) {
    while (!pending.empty()) {
      ClientResult r = std::move(pending.front());
      pending.erase(pending.begin());
      if (auto* p = std::get_if<Packet>(&r)) {
        if (!write_all(conn, p->bytes)) return {out.events, "WRITE", out.sent_tags};
        continue;
      }
      // onFCPublish, onBWDone and the like carry nothing the publisher needs.
      if (std::holds_alternative<UnhandledMessage>(r) || std::holds_alternative<AcknowledgementReceived>(r)) continue;
      out.events.push_back(describe(r));
      if (std::holds_alternative<ConnectionAccepted>(r)) {
        // The first eight characters become the stream name, and nginx names its recording after
        // it.
        auto next = session.request_publishing(kKey.substr(0, 8));
        if (!next) return {out.events, next.error(), out.sent_tags};
        append(pending, std::move(*next));
      } else if (std::holds_alternative<ConnectionRejected>(r)) {
        return out;
      } else if (std::holds_alternative<PublishAccepted>(r)) {
        auto md = session.publish_metadata({{"videocodecid", 7}, {"audiocodecid", 10}, {"encoder", "Varnek Relaydeck"}});
        append(pending, std::move(*md));
        for (const auto& tag : tags) {
          // Script tags from the file produce an empty result and are not sent; the metadata
          // published just above takes their place.
          core::Result<std::vector<ClientResult>> sent =
              tag.type == flv::tag_audio ? session.publish_audio(tag.timestamp, tag.data)
              : tag.type == flv::tag_video ? session.publish_video(tag.timestamp, tag.data)
                                           : core::Result<std::vector<ClientResult>>(std::vector<ClientResult>{});
          if (!sent) return {out.events, sent.error(), out.sent_tags};
          if (tag.type == flv::tag_audio || tag.type == flv::tag_video) ++out.sent_tags;
          // This only queues the packets. The surrounding loop writes them once all tags have been
          // converted.
          append(pending, std::move(*sent));
        }
        media_sent = true;
      }
    }
    // Checked only after the queue is empty, so every media packet has been written by then.
    // Returning closes the socket, which tells the server that the stream is over.
    if (media_sent) return out;
    auto bytes = read_some(conn, 8000);
    if (!bytes) return {out.events, "READ", out.sent_tags};
    if (bytes->empty()) {
      out.events.push_back("closed by server");
      return out;
    }
    auto r = session.handle_input(*bytes);
    if (!r) return {out.events, r.error(), out.sent_tags};
    append(pending, std::move(*r));
  }
}

// Lets FFmpeg write two seconds of H.264 and AAC and parses the file in a single feed. Failures
// are reported with EXPECT because gtest's ASSERT macros cannot be used in a function that returns
// a value; unreadable output gives an empty list.
std::vector<flv::Tag> make_flv(const std::filesystem::path& dir) {
  const auto file = dir / "in.flv";
  Child ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
                "-f", "lavfi", "-i", "sine", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-c:a",
                "aac", "-f", "flv", file.string()},
               dir / "make-flv.log");
  EXPECT_EQ(ffmpeg.exit_code_within(30000), std::optional<int>(0))
      << read_file(dir / "make-flv.log");
  const std::string bytes = read_file(file);
  flv::TagReader reader;
  auto tags = reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(tags.ok());
  return tags.ok() ? std::move(*tags) : std::vector<flv::Tag>{};
}

TEST(RealPeers, ClientPublishesFlvToNginxRtmp) {
  Nginx nginx;
  const auto tags = make_flv(nginx.dir.path());
  // Two seconds hold about 60 video frames and some 86 AAC frames of 1024 samples at 44100 Hz, so
  // 100 guards against a file that was cut short.
  ASSERT_GT(tags.size(), 100u);
  auto result = publish_flv(nginx.port, "live0", tags);
  EXPECT_EQ(result.error, "") << nginx.log();
  EXPECT_EQ(result.events, (std::vector<std::string>{"connection accepted", "publish accepted"})) << nginx.log();
  // publish_flv returns right after its last write, so nginx may still have data to read. The
  // pause lets it catch up before it is told to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  nginx.stop();
  const auto recorded = nginx.dir.path() / "rec" / (kKey.substr(0, 8) + ".flv");
  ASSERT_TRUE(std::filesystem::exists(recorded)) << nginx.log();
  const std::string probe = run_output({"ffprobe", "-v", "error", "-show_entries",
                                        "stream=codec_name", "-of", "csv=p=0", recorded.string()});
  EXPECT_NE(probe.find("h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
  const std::string duration = run_output({"ffprobe", "-v", "error", "-show_entries",
                                           "format=duration", "-of", "csv=p=0", recorded.string()});
  // The source lasts two seconds. If ffprobe prints no number, atof gives 0 and the check fails as
  // it should.
  EXPECT_GT(std::atof(duration.c_str()), 1.5) << duration;
}

TEST(RealPeers, ClientPublishesToAnFfmpegListener) {
  // FFmpeg's own RTMP server side, a second independent implementation.
  TempDir dir{"rtmp-peers"};
  const auto tags = make_flv(dir.path());
  const std::uint16_t port = free_port();
  const auto out = dir.path() / "out.flv";
  // With `-listen 1` FFmpeg waits for a publisher instead of connecting to one. `-c copy` stores
  // the streams without encoding them again, so the codecs found below are those the client sent.
  Child listener({"ffmpeg", "-hide_banner", "-loglevel", "error", "-listen", "1", "-timeout", "10", "-f", "flv", "-i",
                  "rtmp://127.0.0.1:" + std::to_string(port) + "/app/stream", "-c", "copy", out.string()},
                 dir.path() / "listener.log");
  auto result = publish_flv(port, "app", tags);
  EXPECT_EQ(result.error, "") << read_file(dir.path() / "listener.log");
  EXPECT_EQ(result.events, (std::vector<std::string>{"connection accepted", "publish accepted"}));
  // Our socket closes when publish_flv returns; FFmpeg then finishes the file.
  EXPECT_EQ(listener.exit_code_within(10000), std::optional<int>(0))
      << read_file(dir.path() / "listener.log");
  const std::string probe = run_output({"ffprobe", "-v", "error", "-show_entries",
                                        "stream=codec_name", "-of", "csv=p=0", out.string()});
  EXPECT_NE(probe.find("h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
}

TEST(RealPeers, NginxRefusesAnUnknownApplication) {
  Nginx nginx;
  // No tags are needed, as the publish is never reached.
  auto result = publish_flv(nginx.port, "nosuchapp", {});
  EXPECT_EQ(result.error, "");
  // nginx-rtmp closes the connection without accepting it.
  EXPECT_EQ(result.events, std::vector<std::string>{"closed by server"}) << nginx.log();
}

TEST(RealPeers, ClientSeesARejectedConnect) {
  // A server that answers connect with _error, as platforms do for a bad app.
  std::uint16_t port = 0;
  // Done before the thread starts, so `port` is set and connections can queue up by the time
  // publish_flv connects. The thread uses `listener` by reference and is joined before it goes out
  // of scope.
  Fd listener = listen_loopback(port);
  std::thread server([&] {
    Fd conn = accept_within(listener, 5000);
    if (!conn) return;
    auto hs = run_handshake(conn, Role::server, 5000);
    if (!hs.ok) return;
    // Works directly on chunks and messages instead of a ServerSession, which lets the test write
    // the refusal itself.
    ChunkDecoder dec;
    ByteVec input = hs.remaining;
    for (int i = 0; i < 20; ++i) {
      auto msgs = dec.feed(input);
      if (!msgs) return;
      for (const auto& m : *msgs) {
        // Protocol messages such as a chunk size change may come before connect, so they are
        // skipped; the first AMF0 command is taken to be connect.
        if (m.type_id != message_type::command_amf0) continue;
        ChunkEncoder enc;
        // The 1 is the transaction id, which in RTMP belongs to connect, so the client can match
        // the error to its request.
        const amf0::Value reply[] = {"_error", 1, amf0::Null{},
                                     amf0::Object{{{"level", "error"},
                                                   {"code", "NetConnection.Connect.Rejected"},
                                                   {"description", "Authentication failed."}}}};
        write_all(conn, enc.packet(Message{0, message_type::command_amf0, 0, make_bytes(amf0::encode_all(reply))}, 3).bytes);
        read_some(conn, 3000);  // let the client read before closing
        return;
      }
      auto more = read_some(conn, 3000);
      if (!more || more->empty()) return;
      input = *more;
    }
  });
  auto result = publish_flv(port, "live2", {});
  // Joined before the checks, since destroying a thread that is still joinable ends the whole
  // program.
  server.join();
  EXPECT_EQ(result.error, "");
  // The text ends with the `description` field of the reply, so the server's reason must get
  // through to the caller.
  EXPECT_EQ(result.events, std::vector<std::string>{"connection rejected Authentication failed."});
}

}  // namespace
