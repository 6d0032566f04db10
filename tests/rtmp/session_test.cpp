// Server and client sessions talking to each other through the library's own
// serializer, no sockets; plus peers scripted byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/rtmp/server_session.hpp"
#include "test_util.hpp"

namespace {

using namespace rtmp;
using rtmp_test::ByteVec;
using rtmp_test::describe;
using rtmp_test::packet_bytes;

// Drives a client and a server against each other. The server accepts what
// `accept_*` allow; the client publishes once connected.
struct Pair {
  ByteVec initial;  // the client's first packets; declared first, filled while `client` is built
  ServerSession server;
  ClientSession client;
  std::vector<ClientResult> client_events;  // non-packet results seen by the client
  std::vector<ServerResult> server_events;
  ByteVec to_server, to_client;  // everything written, for transcripts
  // Clearing a flag leaves that kind of request unanswered; it is still recorded in
  // `server_events`.
  bool accept_connect = true, accept_release = true, accept_publish = true;
  std::string key = "0123456789abcdef0123456789abcdef";
  std::size_t accepted_at = 0;  // bytes the client had received when the connection was accepted

  explicit Pair(ServerConfig sc = {}, ClientConfig cc = {"rtmp://127.0.0.1/live"})
      : server(std::move(sc)), client(take_client(std::move(cc))) {}

  ClientSession take_client(ClientConfig cc) {
    auto created = ClientSession::create(std::move(cc));
    // Creation packets are only put aside here: members declared after `client`, such as the event
    // lists, do not exist yet. connect_and_publish() delivers them later.
    initial = packet_bytes(created.results);
    return std::move(created.session);
  }

  // Calls from_server() and is called by it, so each packet is delivered and everything it
  // triggers is finished before the next result is looked at. The function returns void because
  // the ASSERT macros need that; a failed one leaves only the current call, not its callers.
  void from_client(std::vector<ClientResult> results) {
    for (auto& r : results) {
      if (auto* p = std::get_if<Packet>(&r)) {
        to_server.insert(to_server.end(), p->bytes.begin(), p->bytes.end());
        auto s = server.handle_input(p->bytes);
        ASSERT_TRUE(s.ok()) << s.error();
        from_server(std::move(*s));
      } else {
        client_events.push_back(r);
        if (std::holds_alternative<ConnectionAccepted>(r)) {
          // Taken before request_publishing(), whose answers make `to_client` grow. The packet
          // that brought the acceptance is already counted, because from_server() records bytes
          // before handing them over.
          accepted_at = to_client.size();
          auto next = client.request_publishing(key);
          ASSERT_TRUE(next.ok());
          from_client(std::move(*next));
        }
      }
    }
  }

  void from_server(std::vector<ServerResult> results) {
    for (auto& r : results) {
      if (auto* p = std::get_if<Packet>(&r)) {
        to_client.insert(to_client.end(), p->bytes.begin(), p->bytes.end());
        auto c = client.handle_input(p->bytes);
        ASSERT_TRUE(c.ok()) << c.error();
        from_client(std::move(*c));
        continue;
      }
      // Recorded before the request is answered, so the log shows a request ahead of anything its
      // acceptance causes.
      server_events.push_back(r);
      // A result holds one alternative, so at most one of the three tests sets the id. Without an
      // id there is nothing to answer.
      std::optional<std::uint32_t> id;
      if (auto* e = std::get_if<ConnectionRequested>(&r); e && accept_connect) id = e->request_id;
      if (auto* e = std::get_if<ReleaseStreamRequested>(&r); e && accept_release) id = e->request_id;
      if (auto* e = std::get_if<PublishRequested>(&r); e && accept_publish) id = e->request_id;
      if (id) {
        auto answer = server.accept(*id);
        ASSERT_TRUE(answer.ok()) << answer.error();
        from_server(std::move(*answer));
      }
    }
  }

  void connect_and_publish() {
    // The creation packets must go first: they announce the chunk size that the client's later
    // chunks use, and the server could not split those correctly without it.
    to_server = initial;
    auto s = server.handle_input(initial);
    ASSERT_TRUE(s.ok());
    from_server(std::move(*s));
    auto c = client.request_connection("live");
    ASSERT_TRUE(c.ok());
    // The whole exchange happens inside this call: the connect is accepted, the client asks to
    // publish, and the server answers that too. When it returns, both logs are complete.
    from_client(std::move(*c));
  }

  std::vector<std::string> server_log() const {
    std::vector<std::string> out;
    for (const auto& e : server_events) out.push_back(describe(e));
    return out;
  }
  std::vector<std::string> client_log() const {
    std::vector<std::string> out;
    for (const auto& e : client_events) out.push_back(describe(e));
    return out;
  }
};

// Used both as what is sent and as what is expected after the round trip.
amf0::Properties relay_metadata() {
  return {{"videocodecid", 7}, {"audiocodecid", 10}, {"encoder", "Varnek Relaydeck"}};
}

// Needs an accepted publish. The payload sizes 4, 7 and 10000 reappear in the server's log lines.
void publish_media(Pair& p) {
  auto md = p.client.publish_metadata(relay_metadata());
  ASSERT_TRUE(md.ok());
  p.from_client(std::move(*md));
  auto audio_header = make_bytes({0xaf, 0x00, 0x11, 0x90});
  auto video_header = make_bytes({0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4d});
  // Larger than the client's chunk size of 4096, so it travels as three chunks of 4096, 4096 and
  // 1808 bytes and must be put together again.
  auto keyframe = make_bytes(rtmp_test::pattern(10000));
  auto a = p.client.publish_audio(0, audio_header);
  ASSERT_TRUE(a.ok());
  p.from_client(std::move(*a));
  auto v = p.client.publish_video(0, video_header);
  ASSERT_TRUE(v.ok());
  p.from_client(std::move(*v));
  // 0x1000005 is 16777221, more than the 24-bit timestamp field can hold, so this message
  // exercises the extended timestamp.
  auto k = p.client.publish_video(0x1000005, keyframe);
  ASSERT_TRUE(k.ok());
  p.from_client(std::move(*k));
}

TEST(Sessions, ConnectPublishAndRelayMedia) {
  Pair p;
  p.connect_and_publish();
  EXPECT_EQ(p.client_log(), (std::vector<std::string>{"connection accepted", "publish accepted"}));
  ASSERT_TRUE(p.client.publishing());
  publish_media(p);
  // The numbers after connect, release and publish are the request ids that accept() takes. The
  // one after metadata is the number of properties.
  EXPECT_EQ(p.server_log(), (std::vector<std::string>{
                                "connect 1 live",
                                "release 2 live 0123456789abcdef0123456789abcdef",
                                "publish 3 live 0123456789abcdef0123456789abcdef live",
                                "metadata 3",
                                "audio 0 4",
                                "video 0 7",
                                "video 16777221 10000",
                            }));
  auto metadata = rtmp_test::events_of<StreamMetadata>(p.server_events);
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].properties, relay_metadata());
  auto video = rtmp_test::events_of<VideoData>(p.server_events);
  // Index 1 is the 10000-byte message; index 0 is the 7-byte header sent before it.
  EXPECT_EQ(*video[1].data, rtmp_test::pattern(10000));
}

TEST(Sessions, ServerAnswersConnectLikeRealServers) {
  Pair p;
  p.connect_and_publish();
  // Window Ack Size, Set Peer Bandwidth and Set Chunk Size precede _result.
  ChunkDecoder dec;
  // The decoder is given the stream from its first byte, because a Set Chunk Size in it changes
  // how everything after it is split.
  auto msgs = dec.feed(p.to_client);
  ASSERT_TRUE(msgs.ok());
  // Stops the test here if there are fewer messages, since the checks below index the first four.
  ASSERT_GE(msgs->size(), 4u);
  EXPECT_EQ((*msgs)[0].type_id, message_type::window_ack_size);
  EXPECT_EQ(read_u32_be(*(*msgs)[0].payload), 2500000u);
  EXPECT_EQ((*msgs)[1].type_id, message_type::set_peer_bandwidth);
  // Four bytes of bandwidth followed by one byte of limit type, where 2 means dynamic.
  EXPECT_EQ(*(*msgs)[1].payload, rtmp_test::hex("40000000 02"));
  EXPECT_EQ((*msgs)[2].type_id, message_type::set_chunk_size);
  EXPECT_EQ(read_u32_be(*(*msgs)[2].payload), 4096u);
  // A connect answer has four values: the name, the transaction id, the server's properties at
  // index 2 and the status object at index 3.
  auto result = amf0::decode_all(*(*msgs)[3].payload);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*(*result)[0].string(), "_result");
  EXPECT_EQ(*amf0::find(*(*result)[2].properties(), "fmsVer")->string(), "FMS/3,0,1,1233");
  EXPECT_EQ(*amf0::find(*(*result)[3].properties(), "code")->string(), "NetConnection.Connect.Success");
  // The client's first packet is Set Chunk Size 4096, its connect follows.
  ChunkDecoder cdec;
  auto sent = cdec.feed(p.to_server);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ((*sent)[0].type_id, message_type::set_chunk_size);
  EXPECT_EQ(read_u32_be(*(*sent)[0].payload), 4096u);
}

TEST(Sessions, UnacceptedConnectGetsNoAnswer) {
  Pair p;
  p.accept_connect = false;
  p.connect_and_publish();
  // Not even the control messages that precede _result may go out before the caller accepts.
  // Without an acceptance the client never asks to publish, so the server sees just the one
  // request.
  EXPECT_TRUE(p.to_client.empty());
  EXPECT_TRUE(p.client_events.empty());
  EXPECT_EQ(p.server_log(), std::vector<std::string>{"connect 1 live"});
}

TEST(Sessions, UnacceptedPublishGetsNoAnswer) {
  Pair p;
  p.accept_publish = false;
  p.connect_and_publish();
  // The connection and stream set-up are answered as usual; only the publish request stays open,
  // and that alone must keep the client from sending media.
  EXPECT_EQ(p.client_log(), std::vector<std::string>{"connection accepted"});
  EXPECT_FALSE(p.client.publishing());
  EXPECT_FALSE(p.client.publish_video(0, make_bytes({0x17, 1})).ok()) << "media before acceptance";
}

TEST(Sessions, AcceptRefusesUnknownAndRepeatedIds) {
  Pair p;
  p.connect_and_publish();
  // Id 1 was the connect request, which Pair has already accepted. An id can be used once; 999 was
  // never handed out.
  EXPECT_FALSE(p.server.accept(1).ok()) << "already answered";
  EXPECT_FALSE(p.server.accept(999).ok());
}

TEST(Sessions, ClientCallsOutOfOrderFail) {
  auto created = ClientSession::create({"rtmp://x/app"});
  EXPECT_FALSE(created.session.request_publishing("k").ok());
  EXPECT_FALSE(created.session.publish_metadata({}).ok());
  ASSERT_TRUE(created.session.request_connection("app").ok());
  // A second request fails even though the first has not been answered yet.
  EXPECT_FALSE(created.session.request_connection("app").ok());
}

// A peer scripted message by message through the library's encoder.
struct ScriptedPeer {
  ChunkEncoder enc;
  ByteVec bytes;
  ScriptedPeer() {
    // The announcement is still encoded with the default chunk size. The encoder switches only
    // afterwards, in the same order as the receiver, which changes over once it has read this
    // message.
    enc.write(set_chunk_size_message(4096), 2, bytes);
    enc.set_chunk_size(4096);
  }
  // `csid` is the chunk stream that carries the message and `stream` the message stream it belongs
  // to. `type` allows the same AMF0 encoding to be sent as a data message.
  void command(std::uint32_t csid, std::uint32_t stream, std::initializer_list<amf0::Value> values,
               std::uint8_t type = message_type::command_amf0) {
    std::vector<amf0::Value> v(values);
    enc.write(Message{0, type, stream, make_bytes(amf0::encode_all(v))}, csid, bytes);
  }
  void media(std::uint8_t type, std::uint32_t ts, ByteVec payload) {
    // Stream 1 is assumed, not read from a createStream answer, because the script never sees what
    // the server replies.
    enc.write(Message{ts, type, 1, make_bytes(std::move(payload))}, 4, bytes);
  }
  void control(const Message& m) { enc.write(m, 2, bytes); }
};

// What OBS sends, in the phases it waits between (connect, stream set-up,
// publish, media, stop); csid 3 for connection commands, csid 4 for the stream.
std::vector<ByteVec> obs_session() {
  using amf0::Null;
  using amf0::Object;
  const std::string key = "0123456789abcdef0123456789abcdef";
  ScriptedPeer obs;
  std::vector<ByteVec> phases;
  // Takes the bytes but leaves the encoder in place, so chunk header state carries over between
  // phases. They are therefore valid only in this order and to one server; the first also contains
  // the Set Chunk Size.
  auto cut = [&] { phases.push_back(std::exchange(obs.bytes, {})); };
  obs.command(3, 0, {"connect", 1, Object{{{"app", "live"}, {"type", "nonprivate"}, {"supportsGoAway", true},
                                          {"flashVer", "FMLE/3.0 (compatible; FMSc/1.0)"},
                                          {"swfUrl", "rtmp://127.0.0.1:1935/live"},
                                          {"tcUrl", "rtmp://127.0.0.1:1935/live"}}}});
  cut();
  obs.command(3, 0, {"releaseStream", 2, Null{}, key});
  obs.command(3, 0, {"FCPublish", 3, Null{}, key});
  obs.command(3, 0, {"createStream", 4, Null{}});
  cut();
  // Sent on stream 1, the id that the server is expected to give in its createStream answer.
  obs.command(4, 1, {"publish", 5, Null{}, key, "live"});
  cut();
  obs.command(4, 1,
              {"@setDataFrame", "onMetaData",
               amf0::EcmaArray{{{"duration", 0}, {"width", 1280}, {"height", 720}, {"videocodecid", 7},
                                {"audiocodecid", 10}, {"encoder", "obs-output module (libobs version 29.0.2.1-1+b1)"}}}},
              message_type::data_amf0);
  obs.media(8, 0, rtmp_test::hex("af 00 11 90"));
  obs.media(9, 0, rtmp_test::hex("17 00 00 00 00 01 4d 40 1f"));
  // Spans three chunks of 4096, 4096 and 808 bytes.
  obs.media(9, 0, rtmp_test::pattern(9000));
  obs.media(8, 66, rtmp_test::pattern(300));
  cut();
  // Both commands end the same publish, yet the server should report a single "finished".
  obs.command(3, 0, {"FCUnpublish", 6, Null{}, key});
  obs.command(3, 0, {"deleteStream", 7, Null{}, 1});
  cut();
  return phases;
}

ByteVec concat(const std::vector<ByteVec>& parts) {
  ByteVec all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Feeds the parts to a fresh server one after another, accepting every request.
std::pair<std::vector<std::string>, ByteVec> serve(const std::vector<ByteVec>& parts) {
  ServerSession server;
  std::vector<std::string> log;
  ByteVec written;
  for (const auto& part : parts) {
    auto results = server.handle_input(part);
    EXPECT_TRUE(results.ok()) << results.error();
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value.
    // The break keeps a failed result from being dereferenced; the shortened log then fails the
    // caller's comparison.
    if (!results.ok()) break;
    for (auto& r : *results) {
      if (auto* p = std::get_if<Packet>(&r)) {
        written.insert(written.end(), p->bytes.begin(), p->bytes.end());
        continue;
      }
      log.push_back(describe(r));
      std::optional<std::uint32_t> id;
      if (auto* e = std::get_if<ConnectionRequested>(&r)) id = e->request_id;
      if (auto* e = std::get_if<ReleaseStreamRequested>(&r)) id = e->request_id;
      if (auto* e = std::get_if<PublishRequested>(&r)) id = e->request_id;
      if (id) {
        // By now the whole part has been processed. When several requests arrive in one part, the
        // later ones are already waiting before the first is accepted, which can change the order
        // of the answers.
        auto answer = server.accept(*id);
        EXPECT_TRUE(answer.ok());
        auto bytes = packet_bytes(*answer);
        written.insert(written.end(), bytes.begin(), bytes.end());
      }
    }
  }
  return {log, written};
}

// Messages in written bytes, one line each: type, stream and the AMF0 command
// name with its status code.
std::vector<std::string> answers_of(const ByteVec& written) {
  // Needs everything the server wrote from its first byte, since chunk size and header state build
  // up along the stream.
  ChunkDecoder dec;
  auto answers = dec.feed(written);
  EXPECT_TRUE(answers.ok());
  std::vector<std::string> names;
  for (const auto& m : *answers) {
    if (m.type_id != message_type::command_amf0) {
      // Control messages appear with their type number and raw payload, for example type 5 with 00
      // 26 25 a0, a window of 2500000 bytes.
      names.push_back("control " + std::to_string(m.type_id) + " " + rtmp_test::to_hex(*m.payload));
      continue;
    }
    auto v = amf0::decode_all(*m.payload);
    EXPECT_TRUE(v.ok());
    std::string name = *(*v)[0].string() + " " + std::to_string(int(*(*v)[1].number()));
    if (name.starts_with("onStatus")) name += " " + *amf0::find(*(*v)[3].properties(), "code")->string();
    // Adds the stream id of a createStream answer, whose fourth value is a number. In a connect
    // answer the fourth value is an object, so nothing is added.
    if (v->size() == 4 && (*v)[3].number()) name += " stream " + std::to_string(int(*(*v)[3].number()));
    names.push_back(name + " on " + std::to_string(m.stream_id));
  }
  return names;
}

TEST(Sessions, ServesAnObsShapedSession) {
  auto [log, written] = serve(obs_session());
  // The publish has request id 3 although its transaction id is 5, because the server numbers only
  // the requests that the caller must accept.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "connect 1 live",
                     "release 2 live 0123456789abcdef0123456789abcdef",
                     "publish 3 live 0123456789abcdef0123456789abcdef live",
                     "metadata 6",
                     "audio 0 4",
                     "video 0 9",
                     "video 0 9000",
                     "audio 66 300",
                     "finished live 0123456789abcdef0123456789abcdef",
                 }));
  // Answers: connect (with window, bandwidth, chunk size), releaseStream,
  // FCPublish, createStream (stream 1), Stream Begin, Publish.Start.
  EXPECT_EQ(answers_of(written), (std::vector<std::string>{
                                     "control 5 00 26 25 a0", "control 6 40 00 00 00 02", "control 1 00 00 10 00",
                                     "_result 1 on 0", "_result 2 on 0", "_result 3 on 0", "_result 4 stream 1 on 0",
                                     "control 4 00 00 00 00 00 01", "onStatus 0 NetStream.Publish.Start on 1"}));
}

TEST(Sessions, ServerAtEverySplit) {
  // However the bytes arrive, the same events and the same answers result;
  // only the order of answers may follow the caller's accept calls.
  const ByteVec all = concat(obs_session());
  // Answers are compared as a sorted list because their order depends on when accept() is called.
  // Events are compared in their exact order.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The reference run gets the five phases one by one, so each request is accepted before the next
  // phase arrives.
  const auto whole = serve(obs_session());
  const auto whole_answers = sorted(answers_of(whole.second));
  // Both ends are included: there one part is empty and the whole session comes in one block, with
  // media and stop handled before the first accept(). The event log must still be the same.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    auto split = serve({ByteVec(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)),
                        ByteVec(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end())});
    ASSERT_EQ(split.first, whole.first) << "cut " << cut;
    ASSERT_EQ(sorted(answers_of(split.second)), whole_answers) << "cut " << cut;
  }
}

TEST(Sessions, ClientAtEverySplit) {
  Pair p;
  p.connect_and_publish();
  // The server's bytes in two phases: up to the connect answer, then the
  // answers to the stream set-up the client sends once connected.
  const ByteVec first(p.to_client.begin(), p.to_client.begin() + static_cast<std::ptrdiff_t>(p.accepted_at));
  // Holds answers to commands the client sends only after acceptance, so it must not be fed before
  // request_publishing() has been called.
  const ByteVec second(p.to_client.begin() + static_cast<std::ptrdiff_t>(p.accepted_at), p.to_client.end());
  // Replays the recorded server bytes to a new client. This works without a server because the
  // client makes the same calls in the same order as in the recording, so the answers fit its
  // requests.
  auto run = [&](std::vector<ByteVec> parts) {
    auto created = ClientSession::create({"rtmp://127.0.0.1/live"});
    ClientSession client = std::move(created.session);
    EXPECT_TRUE(client.request_connection("live").ok());
    std::vector<std::string> log;
    ByteVec written;
    for (const auto& part : parts) {
      auto results = client.handle_input(part);
      EXPECT_TRUE(results.ok());
      if (!results.ok()) break;
      for (auto& r : *results) {
        if (auto* pk = std::get_if<Packet>(&r)) {
          written.insert(written.end(), pk->bytes.begin(), pk->bytes.end());
          continue;
        }
        log.push_back(describe(r));
        if (std::holds_alternative<ConnectionAccepted>(r)) {
          // Called at the end of the first phase wherever the cut falls, which is why the written
          // bytes can be compared without sorting.
          auto more = client.request_publishing(p.key);
          EXPECT_TRUE(more.ok());
          auto b = packet_bytes(*more);
          written.insert(written.end(), b.begin(), b.end());
        }
      }
    }
    return std::make_pair(log, written);
  };
  // Copies the half-open range from `from` up to but not including `to`; equal bounds give an
  // empty part.
  auto piece = [](const ByteVec& v, std::size_t from, std::size_t to) {
    return ByteVec(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const auto whole = run({first, second});
  EXPECT_EQ(whole.first, (std::vector<std::string>{"connection accepted", "publish accepted"}));
  for (std::size_t cut = 0; cut <= first.size(); ++cut) {
    auto split = run({piece(first, 0, cut), piece(first, cut, first.size()), second});
    // Compares the event log and the bytes written by the client together.
    ASSERT_EQ(split, whole) << "first phase cut " << cut;
  }
  for (std::size_t cut = 0; cut <= second.size(); ++cut) {
    auto split = run({first, piece(second, 0, cut), piece(second, cut, second.size())});
    ASSERT_EQ(split, whole) << "second phase cut " << cut;
  }
}

TEST(Sessions, PublishFinishedOnceForEachEnding) {
  using amf0::Null;
  for (const char* ending : {"FCUnpublish", "deleteStream", "closeStream"}) {
    ScriptedPeer obs;
    obs.command(3, 0, {"connect", 1, amf0::Object{{{"app", "live"}}}});
    obs.command(3, 0, {"createStream", 2, Null{}});
    obs.command(4, 1, {"publish", 3, Null{}, "k", "live"});
    // Splits off the set-up so that the publish is accepted before the ending commands arrive.
    ByteVec setup = std::exchange(obs.bytes, {});
    obs.command(3, 0, {ending, 4, Null{}, 1});
    // The same ending a second time, with a new transaction id, must not produce a second
    // "finished".
    obs.command(3, 0, {ending, 5, Null{}, 1});
    auto [log, written] = serve({setup, obs.bytes});
    // The publish gets request id 2 although it is the third command: createStream is answered
    // without asking the caller and takes no id.
    EXPECT_EQ(log, (std::vector<std::string>{"connect 1 live", "publish 2 live k live", "finished live k"})) << ending;
  }
}

// accept() is never called here, so even the connect is still open when the stop arrives in the
// same block. The end must be reported all the same, or a caller that accepts late would not learn
// that the publisher has gone.
TEST(Sessions, StopBeforeThePublishIsAnsweredStillFinishes) {
  using amf0::Null;
  ScriptedPeer obs;
  obs.command(3, 0, {"connect", 1, amf0::Object{{{"app", "live"}}}});
  obs.command(4, 1, {"publish", 2, Null{}, "k", "live"});
  obs.command(3, 0, {"FCUnpublish", 3, Null{}, "k"});
  ServerSession server;
  auto r = server.handle_input(obs.bytes);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> log;
  for (auto& x : *r) log.push_back(describe(x));
  EXPECT_EQ(log, (std::vector<std::string>{"connect 1 live", "publish 2 live k live", "finished live k"}));
}

TEST(Sessions, AnswersWaitForTheConnectAcceptance) {
  ScriptedPeer peer;
  peer.command(3, 0, {"connect", 1, amf0::Object{{{"app", "live"}}}});
  peer.command(3, 0, {"FCPublish", 2, amf0::Null{}, "k"});
  peer.command(3, 0, {"createStream", 3, amf0::Null{}});
  ServerSession server;
  auto r = server.handle_input(peer.bytes);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u) << "only the connect request, no packet";
  auto answer = server.accept(std::get<ConnectionRequested>((*r)[0]).request_id);
  ASSERT_TRUE(answer.ok());
  // One accept() releases everything held back: first the control messages and the connect answer,
  // then the answers to FCPublish and createStream in the order they arrived.
  EXPECT_EQ(answers_of(packet_bytes(*answer)),
            (std::vector<std::string>{"control 5 00 26 25 a0", "control 6 40 00 00 00 02", "control 1 00 00 10 00",
                                      "_result 1 on 0", "_result 2 on 0", "_result 3 stream 1 on 0"}));
}

TEST(Sessions, LimitsOutstandingRequests) {
  ScriptedPeer peer;
  // None of these requests is accepted, so they pile up. The test fixes only that 100 are too
  // many, not the exact limit.
  for (int i = 0; i < 100; ++i) peer.command(3, 0, {"connect", i + 1, amf0::Object{}});
  ServerSession server;
  auto r = server.handle_input(peer.bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "RTMP_LIMIT_REQUESTS");
}

TEST(Sessions, BothAnswerPingRequests) {
  ScriptedPeer peer;
  // A ping needs no connection: both sessions are new when they receive it. The answer must repeat
  // the value 0x01020304 after event type 7, the ping response.
  peer.control(user_control_message(user_control_event::ping_request, 0x01020304));
  ServerSession server;
  auto r = server.handle_input(peer.bytes);
  ASSERT_TRUE(r.ok());
  ChunkDecoder dec;
  auto m = dec.feed(packet_bytes(*r));
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(*(*m)[0].payload, rtmp_test::hex("0007 01020304"));

  auto created = ClientSession::create({"rtmp://x/app"});
  // The same bytes serve again because they start with their own Set Chunk Size and this session
  // has a new decoder.
  auto c = created.session.handle_input(peer.bytes);
  ASSERT_TRUE(c.ok());
  ChunkDecoder cdec;
  ASSERT_TRUE(cdec.feed(packet_bytes(created.results)).ok());  // the Set Chunk Size before it
  auto cm = cdec.feed(packet_bytes(*c));
  ASSERT_TRUE(cm.ok());
  ASSERT_EQ(cm->size(), 1u);
  EXPECT_EQ(*(*cm)[0].payload, rtmp_test::hex("0007 01020304"));
}

TEST(Sessions, AcknowledgeWhenThePeersWindowIsCrossed) {
  ClientConfig cc{"rtmp://127.0.0.1/live"};
  cc.window_ack = 20000;  // the client asks the server to acknowledge every 20000 bytes
  Pair p({}, cc);
  p.connect_and_publish();
  for (int i = 0; i < 9; ++i) {
    // Every message is one input block of a little over 9000 bytes. Two blocks after an
    // acknowledgement stay near 18000, the third passes 20000 at about 27000, so nine messages
    // give three acknowledgements and not four.
    auto v = p.client.publish_video(static_cast<std::uint32_t>(i * 33), make_bytes(rtmp_test::pattern(9000)));
    ASSERT_TRUE(v.ok());
    p.from_client(std::move(*v));
  }
  auto acks = rtmp_test::events_of<AcknowledgementReceived>(p.client_events);
  // About 82 kB sent: an acknowledgement each time 20000 more bytes arrived,
  // counted at the end of each input block.
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_GE(acks[0].sequence_number, 20000u);
  EXPECT_GE(acks[1].sequence_number, acks[0].sequence_number + 20000u);
  EXPECT_GE(acks[2].sequence_number, acks[1].sequence_number + 20000u);
  // The sequence number counts all bytes received so far, so it cannot exceed what the client has
  // sent.
  EXPECT_LE(acks[2].sequence_number, p.to_server.size());
}

// Chunking media into the caller's buffer gives the bytes a Packet would
// carry, message after message (the chunk header state carries over).
TEST(Sessions, MediaIntoTheCallersBufferMatchesThePackets) {
  // Two pairs with the same history are needed: chunk headers depend on earlier messages, so
  // sending each message twice through one client would give different bytes.
  Pair packets, appended;
  packets.connect_and_publish();
  appended.connect_and_publish();
  std::vector<std::uint8_t> out;
  // The jump to 0x1000005 goes beyond the 24-bit timestamp field, and the last step is 33 again,
  // so headers before, at and after the change are compared.
  const std::uint32_t times[] = {0, 0, 33, 0x1000005, 0x1000026};
  for (std::size_t i = 0; i < std::size(times); ++i) {
    SCOPED_TRACE(i);
    // Even rounds are video of 9000 bytes, split into three chunks; odd rounds are audio of 400
    // bytes, which fits in one.
    auto data = make_bytes(rtmp_test::pattern(i % 2 ? 400 : 9000));
    const bool video = i % 2 == 0;
    auto r = video ? packets.client.publish_video(times[i], data) : packets.client.publish_audio(times[i], data);
    ASSERT_TRUE(r.ok());
    // Emptied so that `out` holds one message per round, while the chunk header state stays in the
    // session.
    out.clear();
    auto s = video ? appended.client.write_video(times[i], data, out) : appended.client.write_audio(times[i], data, out);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(packet_bytes(*r), out);
  }
  std::vector<std::uint8_t> none;
  auto fresh = ClientSession::create({"rtmp://x/app"});
  EXPECT_FALSE(fresh.session.write_video(0, make_bytes({0x17, 1}), none).ok()) << "media before acceptance";
}

TEST(Sessions, ClientSeesRejectedConnect) {
  auto created = ClientSession::create({"rtmp://x/app"});
  ClientSession client = std::move(created.session);
  ASSERT_TRUE(client.request_connection("app").ok());
  ScriptedPeer server;
  // Transaction id 1 ties the error to the connect request. The description from the status object
  // becomes the text of the event.
  server.command(3, 0, {"_error", 1, amf0::Null{},
                        amf0::Object{{{"level", "error"},
                                      {"code", "NetConnection.Connect.Rejected"},
                                      {"description", "Connection failed: Application rejected connection."}}}});
  auto r = client.handle_input(server.bytes);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> log;
  for (auto& x : *r) log.push_back(describe(x));
  EXPECT_EQ(log, std::vector<std::string>{"connection rejected Connection failed: Application rejected connection."});
  // A refused client is not connected, so asking to publish must fail as it does before any
  // connect.
  EXPECT_FALSE(client.request_publishing("k").ok());
}

TEST(Sessions, ToleratesCommandsWithoutTransactionId) {
  // FFmpeg's RTMP server sends onFCPublish as a bare name.
  auto created = ClientSession::create({"rtmp://x/app"});
  ScriptedPeer server;
  // Only the name is encoded, with no transaction id or command object after it. Such a message is
  // passed on as unhandled with its type, 20, and the session continues.
  server.command(3, 0, {"onFCPublish"});
  auto r = created.session.handle_input(server.bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(describe((*r)[0]), "unhandled 20");
}

TEST(Sessions, ClientSeesRejectedPublish) {
  Pair p;
  // Leaves the client waiting for the answer to its publish, which the scripted server then gives.
  p.accept_publish = false;
  p.connect_and_publish();
  ScriptedPeer server;
  // There is no description in this status object, so the event carries the code as its text.
  server.command(5, 1, {"onStatus", 0, amf0::Null{},
                        amf0::Object{{{"level", "error"}, {"code", "NetStream.Publish.BadName"}}}});
  auto r = p.client.handle_input(server.bytes);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(describe((*r)[0]), "publish rejected NetStream.Publish.BadName");
}

TEST(Sessions, ProtocolFaultsAreErrors) {
  ServerSession server;
  // A command whose body is not AMF0.
  ChunkEncoder enc;
  ByteVec bytes;
  // The first byte, 0x11, is not a marker the decoder accepts, so this fails while the body is
  // decoded.
  enc.write(Message{0, message_type::command_amf0, 0, make_bytes({0x11, 0x02})}, 3, bytes);
  auto r = server.handle_input(bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "AMF0_MARKER");
  // A command without a name.
  ServerSession second;
  ByteVec b2;
  ChunkEncoder enc2;
  // This is valid AMF0, but a number stands where the name must be. It therefore decodes and fails
  // one step later, with the command error.
  const amf0::Value only_name[] = {1.0, "connect"};
  enc2.write(Message{0, message_type::command_amf0, 0, make_bytes(amf0::encode_all(only_name))}, 3, b2);
  auto r2 = second.handle_input(b2);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "RTMP_COMMAND");
}

}  // namespace

namespace {

// A command message with a payload of `size` bytes on chunk stream 3, in
// chunks of the default 128 bytes.
ByteVec command_of_size(std::uint32_t size, std::uint8_t type = message_type::command_amf0) {
  ChunkEncoder encoder;
  // 0x05 is the AMF0 null marker, so a body of any size is well-formed and only its length
  // matters.
  ByteVec payload(size, 0x05);
  ByteVec out;
  encoder.write(Message{0, type, 0, make_bytes(std::move(payload))}, chunk_stream::command, out);
  return out;
}

// Before the key is checked a command or data message can be no larger
// than 64 KiB: the session ends at its header, before any of it is held.
TEST(Sessions, CommandsAreSmallUntilAPublishIsAccepted) {
  for (auto type : {message_type::command_amf0, message_type::data_amf0}) {
    SCOPED_TRACE(int{type});
    ServerSession server;
    const ByteVec big = command_of_size(15 * 1024 * 1024, type);
    // A first chunk header takes 12 bytes here, 1 for the chunk stream and 11 for the message, so
    // 16 bytes hold the announced length and just 4 bytes of body. 15 MiB still fits the 24-bit
    // length field.
    auto got = server.handle_input(std::span(big.data(), 16));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CHUNK_LIMIT_MESSAGE");
  }
  {
    ServerSession server;
    // Exactly 65536 bytes, to show that the limit itself is still allowed.
    const ByteVec fits = command_of_size(64 * 1024, message_type::data_amf0);
    EXPECT_TRUE(server.handle_input(fits).ok());
  }
  // Once publishing, the usual bound applies again (data messages are passed on).
  Pair p;
  p.connect_and_publish();
  ASSERT_TRUE(std::any_of(p.client_events.begin(), p.client_events.end(),
                          [](const ClientResult& r) { return std::holds_alternative<PublishAccepted>(r); }));
  const ByteVec larger = command_of_size(200 * 1024, message_type::data_amf0);
  auto after = p.server.handle_input(larger);
  ASSERT_TRUE(after.ok()) << after.error();
}

}  // namespace
