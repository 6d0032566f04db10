// Cost of the relay's per-frame path, one destination, with heap allocations
// counted (global operator new is replaced in this program):
//
// - BM_BusToTransform: a frame sent on the frame bus, received by the
//   transform's writer, gated and written as an FLV tag to FFmpeg's input
//   (here /dev/null).
// - BM_TransformToTls: an FLV tag read from FFmpeg's output (a pipe), chunked
//   by the RTMP client session and written through TLS into a memory BIO.
//
// - BM_IngestToBus: OBS's chunks of one video message decoded by the server
//   session into a Frame on the bus; /1 also runs the ingest's judge of OBS's
//   stream (InputWatch) on it, /0 does not.
//
// Counter allocs/frame: operator new calls per frame in the steady state.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <variant>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "relay_engine/flv_pipe.hpp"
#include "relay_engine/frame_bus.hpp"
#include "relay_engine/input_watch.hpp"
#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/rtmp/flv.hpp"
#include "relay_engine/rtmp/server_session.hpp"
#include "relay_engine/transform.hpp"

namespace {
std::atomic<std::uint64_t> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

namespace asio = boost::asio;
using relay_engine::Frame;

// A 1080p60 ~6 Mbit/s stream's average video frame.
constexpr std::size_t frame_bytes = 12500;

Frame video_frame(std::uint32_t ts, bool key) {
  std::vector<std::uint8_t> payload(frame_bytes, 0x5a);
  payload[0] = key ? 0x17 : 0x27;
  payload[1] = 0x01;
  return Frame{rtmp::make_bytes(std::move(payload)), ts, relay_engine::kind_video};
}

void BM_BusToTransform(benchmark::State& state) {
  asio::io_context ctx(1);
  relay_engine::Pipe sink(ctx, ::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto bus = relay_engine::FrameBus::create();
  auto sub = bus.subscribe();
  const Frame frames[] = {video_frame(0, true), video_frame(16, false)};
  std::uint64_t counted = 0, frames_done = 0;
  auto run = [&]() -> core::Task<void> {
    relay_engine::KeyFrameGate gate;
    relay_engine::TagBatch batch;
    std::uint32_t ts = 0;
    for (int warm = 0; warm < 2; ++warm) {  // first-use allocations are not per frame
      bus.send(frames[warm]);
      auto f = sub.try_recv();
      if (auto t = gate.admit(**f)) batch.add(**f, (*f)->kind, *t);
      (void)co_await batch.write(sink);
    }
    const auto before = allocations.load();
    for (auto _ : state) {
      Frame f = frames[1];
      f.timestamp = ts += 16;
      bus.send(f);
      auto got = co_await sub.recv();
      if (auto t = gate.admit(*got)) batch.add(*got, got->kind, *t);
      if (auto s = co_await batch.write(sink); !s) state.SkipWithError("write");
      ++frames_done;
    }
    counted = allocations.load() - before;
  };
  asio::co_spawn(ctx, run(), asio::detached);
  ctx.run();
  state.counters["allocs/frame"] = frames_done ? double(counted) / double(frames_done) : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(frames_done * frame_bytes));
}
BENCHMARK(BM_BusToTransform);

// ---- TLS in memory ----

struct MemoryTls {
  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL* server = nullptr;
  SSL* client = nullptr;
  BIO* to_server = nullptr;  // client writes, server reads
  BIO* to_client = nullptr;

  MemoryTls() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(server_ctx, cert);
    SSL_CTX_use_PrivateKey(server_ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    server = SSL_new(server_ctx);
    client = SSL_new(client_ctx);
    to_server = BIO_new(BIO_s_mem());
    to_client = BIO_new(BIO_s_mem());
    BIO_up_ref(to_server);
    BIO_up_ref(to_client);
    SSL_set_bio(client, to_client, to_server);
    SSL_set_bio(server, to_server, to_client);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    for (int i = 0; i < 20 && !(SSL_is_init_finished(client) && SSL_is_init_finished(server));
         ++i) {
      SSL_do_handshake(client);
      SSL_do_handshake(server);
    }
  }
  ~MemoryTls() {
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(client_ctx);
    SSL_CTX_free(server_ctx);
  }
  bool ready() const { return SSL_is_init_finished(client) && SSL_is_init_finished(server); }
  // The client's records go nowhere: what a socket write would take.
  void discard() { (void)BIO_reset(to_server); }
};

// A client session that has been accepted for publishing by the library's server.
struct Published {
  rtmp::ServerSession server;
  rtmp::ClientSession client;
};

Published published_pair() {
  rtmp::ServerSession server;
  auto created = rtmp::ClientSession::create({"rtmp://localhost/live"});
  auto client = std::move(created.session);
  std::vector<rtmp::ClientResult> to_server = std::move(created.results);
  auto connect = client.request_connection("live");
  for (auto& r : *connect) to_server.push_back(std::move(r));
  for (int round = 0; round < 20 && !client.publishing(); ++round) {
    std::vector<std::uint8_t> bytes;
    for (auto& r : to_server) {
      if (auto* p = std::get_if<rtmp::Packet>(&r))
        bytes.insert(bytes.end(), p->bytes.begin(), p->bytes.end());
    }
    to_server.clear();
    std::vector<std::uint8_t> back;
    auto results = server.handle_input(bytes);
    std::vector<rtmp::ServerResult> todo = std::move(*results);
    for (std::size_t i = 0; i < todo.size(); ++i) {
      if (auto* p = std::get_if<rtmp::Packet>(&todo[i]))
        back.insert(back.end(), p->bytes.begin(), p->bytes.end());
      std::uint32_t id = 0;
      if (auto* c = std::get_if<rtmp::ConnectionRequested>(&todo[i])) id = c->request_id;
      if (auto* p = std::get_if<rtmp::PublishRequested>(&todo[i])) id = p->request_id;
      if (auto* p = std::get_if<rtmp::ReleaseStreamRequested>(&todo[i])) id = p->request_id;
      if (id) {
        auto more = server.accept(id);
        for (auto& m : *more) todo.push_back(std::move(m));
      }
    }
    auto answers = client.handle_input(back);
    for (auto& a : *answers) {
      if (std::holds_alternative<rtmp::ConnectionAccepted>(a)) {
        auto pub = client.request_publishing("key");
        for (auto& r : *pub) to_server.push_back(std::move(r));
      } else {
        to_server.push_back(std::move(a));
      }
    }
  }
  return Published{std::move(server), std::move(client)};
}

rtmp::ClientSession publishing_client() {
  return std::move(published_pair().client);
}

void BM_TransformToTls(benchmark::State& state) {
  MemoryTls tls;
  if (!tls.ready()) {
    state.SkipWithError("TLS handshake in memory failed");
    return;
  }
  auto session = publishing_client();
  if (!session.publishing()) {
    state.SkipWithError("RTMP publish in memory failed");
    return;
  }
  asio::io_context ctx(1);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  relay_engine::Pipe from_ffmpeg(ctx, fds[0]);
  const int ffmpeg_out = fds[1];
  // FFmpeg's output: the file header once, then the same tag again and again.
  std::vector<std::uint8_t> tag;
  const Frame f = video_frame(0, false);
  (void)rtmp::flv::write_tag(tag, 9, 40, f.payload());
  const auto header = rtmp::flv::file_header(0x05);
  (void)!::write(ffmpeg_out, header.data(), header.size());
  std::vector<std::uint8_t> out;
  out.reserve(64 * 1024);
  std::uint64_t counted = 0, frames_done = 0;
  auto run = [&]() -> core::Task<void> {
    relay_engine::FlvReader reader(from_ffmpeg);
    auto once = [&]() -> core::Task<bool> {
      (void)!::write(ffmpeg_out, tag.data(), tag.size());
      auto frame = co_await reader.next();
      if (!frame) co_return false;
      out.clear();
      if (!session.write_video(frame->timestamp, frame->data, out)) co_return false;
      if (SSL_write(tls.client, out.data(), static_cast<int>(out.size())) <= 0) co_return false;
      tls.discard();
      co_return true;
    };
    for (int warm = 0; warm < 2; ++warm) (void)co_await once();
    const auto before = allocations.load();
    for (auto _ : state) {
      if (!co_await once()) state.SkipWithError("path failed");
      ++frames_done;
    }
    counted = allocations.load() - before;
  };
  asio::co_spawn(ctx, run(), asio::detached);
  ctx.run();
  ::close(ffmpeg_out);
  state.counters["allocs/frame"] = frames_done ? double(counted) / double(frames_done) : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(frames_done * frame_bytes));
}
BENCHMARK(BM_TransformToTls);

// The ingest's share: OBS's chunks of one video message read, decoded by the
// server session, made a Frame and put on the bus (one subscriber).
void BM_IngestToBus(benchmark::State& state) {
  auto pair = published_pair();
  if (!pair.client.publishing()) {
    state.SkipWithError("RTMP publish in memory failed");
    return;
  }
  const Frame f = video_frame(0, false);
  std::vector<std::uint8_t> wire;
  (void)pair.client.write_video(40, f.data, wire);
  auto bus = relay_engine::FrameBus::create();
  auto sub = bus.subscribe();
  std::uint64_t counted = 0, frames_done = 0;
  std::vector<rtmp::ServerResult> results;  // the ingest's reused result list
  // Argument 1: with the ingest's judge of OBS's stream, as the ingest runs it.
  const bool watched = state.range(0) == 1;
  relay_engine::InputWatch watch;
  auto once = [&] {
    if (!pair.server.handle_input(wire, results)) return false;
    for (auto& r : results) {
      if (auto* v = std::get_if<rtmp::VideoData>(&r)) {
        Frame frame{v->data, v->timestamp, relay_engine::kind_video};
        if (watched) watch.frame(frame.kind, frame.payload(), frame.timestamp);
        bus.send(frame);
      }
    }
    results.clear();
    (void)sub.try_recv();
    return true;
  };
  for (int warm = 0; warm < 2; ++warm) once();
  const auto before = allocations.load();
  for (auto _ : state) {
    if (!once()) state.SkipWithError("decode failed");
    ++frames_done;
  }
  counted = allocations.load() - before;
  state.counters["allocs/frame"] = frames_done ? double(counted) / double(frames_done) : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(frames_done * frame_bytes));
}
BENCHMARK(BM_IngestToBus)->Arg(0)->Arg(1);

}  // namespace
