// bench_replay: plays a pre-encoded FLV file in real time, as a publisher
// would, and logs when every coded video frame and raw audio frame left.
//
//   bench_replay FILE (--url rtmp[s]://HOST[:PORT]/APP/KEY | --stdout) --log PATH [--seconds N] [--loop]
//
// --loop plays the file again and again as one stream, timestamps running on
// (for runs longer than the file; the pictures repeat with the file's length).
// --url publishes over RTMP (RTMPS verified against the default trust store,
// so SSL_CERT_FILE applies); --stdout writes the FLV stream to standard output
// (for a relay reading a pipe). Any further arguments before FILE are ignored,
// so it can stand in for FFmpeg behind a wrapper that passes the URL last.
// SIGINT or SIGTERM end the replay; the log is complete either way.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "media_log.hpp"
#include "relay_engine/rtmp/client_session.hpp"
#include "relay_engine/rtmp/flv.hpp"
#include "relay_engine/rtmp/handshake.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Set by the signal handler and polled by wait_due, which is the one place a replay notices the
// request. The handler does nothing else, so all writing and closing stays on the main thread.
std::atomic<bool> stopping{false};
void on_signal(int) { stopping = true; }

[[noreturn]] void die(const std::string& why) {
  std::cerr << "bench_replay: " << why << "\n";
  std::exit(1);
}

struct Target {
  bool tls = false;
  std::string host, port, app, key, tc_url;
};

// Splits at the first and the last slash after the scheme, so an application may itself contain
// slashes: with /a/b/k the application is "a/b" and the key "k".
Target parse_url(const std::string& url) {
  Target t;
  std::string rest;
  if (url.rfind("rtmps://", 0) == 0) t.tls = true, rest = url.substr(8);
  else if (url.rfind("rtmp://", 0) == 0) rest = url.substr(7);
  else die("URL must be rtmp:// or rtmps://");
  const auto slash = rest.find('/');
  const auto last = rest.rfind('/');
  // With a single slash both searches find the same position, which leaves no application between
  // host and key.
  if (slash == std::string::npos || last == slash) die("URL needs /APP/KEY");
  const std::string authority = rest.substr(0, slash);
  const auto colon = authority.find(':');
  t.host = authority.substr(0, colon);
  // Without a colon in the authority the port follows the scheme: 443 for TLS, 1935 for plain
  // RTMP. It stays text because the resolver takes it as a service string.
  t.port = colon == std::string::npos ? (t.tls ? "443" : "1935") : authority.substr(colon + 1);
  t.app = rest.substr(slash + 1, last - slash - 1);
  t.key = rest.substr(last + 1);
  // Cuts the key and the slash before it off the full URL, leaving scheme, authority and
  // application for the connect request.
  t.tc_url = url.substr(0, url.size() - t.key.size() - 1);
  return t;
}

// The whole file is read and parsed before the replay clock starts, so disk reads cannot disturb
// the pacing.
std::vector<rtmp::flv::Tag> read_tags(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot open " + path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rtmp::flv::TagReader reader(64 * 1024 * 1024);
  auto tags = reader.feed(bytes);
  if (!tags.ok()) die("bad FLV: " + tags.error());
  return std::move(*tags);
}

// Sleeps until the tag is due; false once asked to stop.
bool wait_due(std::chrono::steady_clock::time_point start, std::uint32_t ms) {
  // Each due time is counted from the one fixed start, not from the previous tag, so a late send
  // does not push back those after it.
  const auto due = start + std::chrono::milliseconds(ms);
  while (!stopping) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) return true;
    // Sleeps in slices of at most 20 ms so that a stop is noticed soon: a tag 50 ms away takes
    // slices of about 20, 20 and 10.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - now, std::chrono::milliseconds(20)));
  }
  return false;
}

// Works over a plain socket or a TLS stream alike: bytes pass through stream_, while socket_ is
// the TCP socket beneath it, asked how much has arrived. All three constructor arguments are kept
// as references and must outlive the publisher.
template <class Stream>
class Publisher {
 public:
  Publisher(Stream& stream, tcp::socket& socket, const Target& target)
      : stream_(stream), socket_(socket), target_(target) {}

  // Must finish before the first send, as session_ is empty until the handshake is done. It
  // returns once the server has accepted the publish and the metadata is written.
  void open() {
    rtmp::Handshake hs(rtmp::Role::client);
    write(hs.start());
    std::vector<std::uint8_t> left;
    for (bool done = false; !done;) {
      auto step = hs.feed(read_some());
      if (step.status == rtmp::HandshakeStatus::failed) die("handshake: " + step.error);
      write(step.response);
      // The read that completes the handshake may also hold the first bytes of the RTMP stream;
      // they are kept for the session.
      if (step.status == rtmp::HandshakeStatus::completed) left = std::move(step.remaining), done = true;
    }
    auto created = rtmp::ClientSession::create({.tc_url = target_.tc_url});
    session_.emplace(std::move(created.session));
    handle(std::move(created.results));
    handle(check(session_->request_connection(target_.app)));
    // Bytes already taken from the socket go in before the next blocking read, which could
    // otherwise wait for a reply that is already here.
    if (!left.empty()) handle(check(session_->handle_input(left)));
    while (!published_) handle(check(session_->handle_input(read_some())));
    rtmp::amf0::Properties meta{{"videocodecid", 7}, {"audiocodecid", 10}, {"encoder", "bench_replay"}};
    handle(check(session_->publish_metadata(meta)));
  }

  // Returns once the packet is in the kernel's hands.
  void send(const rtmp::flv::Tag& tag) {
    // Tags of other types, such as the file's own script data, are not sent; the metadata from
    // open stands in for them.
    if (tag.type == rtmp::flv::tag_video) handle(check(session_->publish_video(tag.timestamp, tag.data)));
    else if (tag.type == rtmp::flv::tag_audio) handle(check(session_->publish_audio(tag.timestamp, tag.data)));
    // Acknowledgements and pings from the server: answer without ever blocking the pace.
    boost::system::error_code ec;
    while (socket_.available(ec) > 0 && !ec) handle(check(session_->handle_input(read_some())));
  }

 private:
  template <class R>
  static R check(core::Result<R> r) {
    if (!r.ok()) die("rtmp: " + r.error());
    return std::move(*r);
  }

  // Writes packets in the order the session produced them. An accepted connection calls this again
  // with the packets of the publish request, so those leave before the remaining results are
  // looked at.
  void handle(std::vector<rtmp::ClientResult> results) {
    for (auto& r : results) {
      if (auto* p = std::get_if<rtmp::Packet>(&r)) write(p->bytes);
      else if (std::holds_alternative<rtmp::ConnectionAccepted>(r)) handle(check(session_->request_publishing(target_.key)));
      else if (std::holds_alternative<rtmp::ConnectionRejected>(r)) die("connection rejected");
      else if (std::holds_alternative<rtmp::PublishRejected>(r)) die("publish rejected");
      else if (std::holds_alternative<rtmp::PublishAccepted>(r)) published_ = true;
    }
  }

  // Blocks until at least one byte is there and returns just what arrived, up to 8192 bytes. End
  // of stream and errors both end the program.
  std::vector<std::uint8_t> read_some() {
    std::vector<std::uint8_t> buf(8192);
    boost::system::error_code ec;
    const auto n = stream_.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) die("server closed the connection");
    buf.resize(n);
    return buf;
  }

  void write(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    boost::system::error_code ec;
    // Loops inside Asio until the whole buffer is written, so a packet is not left half sent
    // unless the connection fails.
    asio::write(stream_, asio::buffer(bytes), ec);
    if (ec) die("write: " + ec.message());
  }

  Stream& stream_;
  tcp::socket& socket_;
  const Target& target_;
  std::optional<rtmp::ClientSession> session_;
  bool published_ = false;
};

template <class Send>
void replay(const std::vector<rtmp::flv::Tag>& tags, unsigned seconds, bool loop, std::FILE* log, Send send) {
  if (tags.empty()) return;
  const std::uint32_t first = tags.front().timestamp;
  // One 60 fps frame after the last tag, the next pass starts.
  const std::uint32_t period = tags.back().timestamp - first + 17;
  const auto start = std::chrono::steady_clock::now();
  unsigned logged = 0;
  for (std::uint32_t offset = 0;; offset += period) {
    for (const auto& source : tags) {
      // Works on a copy because the next pass adds its larger offset to the original timestamp.
      rtmp::flv::Tag tag = source;
      tag.timestamp += offset;
      const std::uint32_t ms = tag.timestamp - first;
      // The limit counts stream time from the first tag, and 0 means none. With 10 seconds, the
      // first tag at 10000 ms or later ends the replay unsent, looping or not.
      if (seconds && ms >= seconds * 1000u) return;
      if (!wait_due(start, ms)) return;
      // The log time is taken after this returns, so time spent blocked in a write counts towards
      // the frame's departure.
      send(tag);
      if (tag.type == rtmp::flv::tag_video && bench::is_coded_video(*tag.data)) {
        bench::log_frame(log, *tag.data, bench::now_ns(), tag.timestamp);
        // About once a second, so a replay killed hard still leaves its log.
        if (++logged % 60 == 0) std::fflush(log);
      } else if (tag.type == rtmp::flv::tag_audio && bench::is_raw_audio(*tag.data)) {
        bench::log_audio(log, bench::now_ns(), tag.timestamp);
      }
    }
    if (!loop) return;
  }
}

// A pipe may take just part of a buffer, so this goes on from where the last write stopped until
// all of it is out.
void write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    // The handlers are installed without SA_RESTART, so a signal can interrupt a blocked write.
    // Retrying completes the current tag, and wait_due then sees the stop before the next one.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die("stdout closed");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, url, log_path;
  bool to_stdout = false, loop = false;
  unsigned seconds = 0;
  std::vector<std::string> loose;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the value so the main loop does not read it as an option. The empty string
    // after die just gives both branches the same type.
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : (die(a + " needs a value"), std::string()); };
    if (a == "--url") url = next();
    else if (a == "--stdout") to_stdout = true;
    else if (a == "--loop") loop = true;
    else if (a == "--log") log_path = next();
    else if (a == "--seconds") seconds = static_cast<unsigned>(std::stoul(next()));
    else loose.push_back(a);
  }
  // The last test is true when --url and --stdout are both given or both absent; exactly one must
  // be chosen.
  if (loose.empty() || log_path.empty() || (url.empty() == !to_stdout))
    die("usage: bench_replay FILE (--url URL | --stdout) --log PATH [--seconds N] [--loop]");
  file = loose.front();

  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a closed pipe or socket then returns an error that reaches die with a message,
  // instead of the signal killing the process.
  signal(SIGPIPE, SIG_IGN);

  // Read before the log is opened, so an unreadable file does not truncate an earlier log.
  const auto tags = read_tags(file);
  std::FILE* log = std::fopen(log_path.c_str(), "w");
  if (!log) die("cannot write " + log_path);

  if (to_stdout) {
    // Written once, ahead of all passes, because a looped replay is still a single FLV stream.
    const auto header = rtmp::flv::file_header(rtmp::flv::flags_audio_video);
    write_all(1, header.data(), header.size());
    replay(tags, seconds, loop, log, [](const rtmp::flv::Tag& tag) {
      std::vector<std::uint8_t> out;
      if (!rtmp::flv::write_tag(out, tag.type, tag.timestamp, *tag.data).ok()) die("tag too large");
      write_all(1, out.data(), out.size());
    });
  } else {
    const Target target = parse_url(url);
    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto endpoints = resolver.resolve(target.host, target.port, ec);
    if (ec) die("resolve: " + ec.message());
    if (target.tls) {
      asio::ssl::context ctx(asio::ssl::context::tls_client);
      ctx.set_default_verify_paths();
      ctx.set_verify_mode(asio::ssl::verify_peer);
      asio::ssl::stream<tcp::socket> stream(io, ctx);
      asio::connect(stream.next_layer(), endpoints, ec);
      if (ec) die("connect: " + ec.message());
      // The server name has to be set before the handshake, since it travels in the first TLS
      // message and may decide which certificate comes back.
      SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str());
      // Peer verification alone checks the certificate chain; this also requires the certificate
      // to match the host asked for.
      stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
      stream.handshake(asio::ssl::stream_base::client, ec);
      if (ec) die("TLS: " + ec.message());
      // Turns off Nagle's algorithm, which could hold a small packet back until earlier data is
      // acknowledged and distort the pace.
      stream.next_layer().set_option(tcp::no_delay(true));
      Publisher<asio::ssl::stream<tcp::socket>> p(stream, stream.next_layer(), target);
      // The replay clock starts after this, so connecting and publishing do not make the first
      // tags late.
      p.open();
      replay(tags, seconds, loop, log, [&](const rtmp::flv::Tag& tag) { p.send(tag); });
    } else {
      tcp::socket socket(io);
      asio::connect(socket, endpoints, ec);
      if (ec) die("connect: " + ec.message());
      socket.set_option(tcp::no_delay(true));
      Publisher<tcp::socket> p(socket, socket, target);
      p.open();
      replay(tags, seconds, loop, log, [&](const rtmp::flv::Tag& tag) { p.send(tag); });
    }
  }
  std::fclose(log);
  return 0;
}
