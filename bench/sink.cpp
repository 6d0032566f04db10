// bench_sink: a measuring RTMP destination for the relay benchmark. It takes
// any number of publishers (any application, any key) on 127.0.0.1:PORT and
// logs the arrival of every coded video and raw audio frame to DIR/APP.N.txt (N counts the
// connections), one line per frame, flushed at once so a kill loses nothing.
// It sits behind a TLS front, so publishers see an RTMPS server. While a file
// DIR/refuse-APP exists, a publish to APP is refused: the connection is
// closed instead of answering it.
//
//   bench_sink --port PORT --dir DIR
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "media_log.hpp"
#include "relay_engine/rtmp/handshake.hpp"
#include "relay_engine/rtmp/server_session.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Ends this connection only; the sink keeps serving the others.
struct Closed {};

class Connection {
 public:
  Connection(tcp::socket socket, std::string dir, unsigned number)
      : socket_(std::move(socket)), dir_(std::move(dir)), number_(number) {}
  ~Connection() {
    if (log_) std::fclose(log_);
  }

  void serve() {
    rtmp::Handshake hs(rtmp::Role::server);
    write(hs.start());
    std::vector<std::uint8_t> left;
    for (bool done = false; !done;) {
      auto step = hs.feed(read_some());
      if (step.status == rtmp::HandshakeStatus::failed) throw Closed{};
      write(step.response);
      if (step.status == rtmp::HandshakeStatus::completed) left = std::move(step.remaining), done = true;
    }
    if (!left.empty()) handle(session_.handle_input(left));
    for (;;) handle(session_.handle_input(read_some()));
  }

 private:
  void handle(core::Result<std::vector<rtmp::ServerResult>> results) {
    if (!results.ok()) throw Closed{};
    for (auto& r : *results) {
      if (auto* p = std::get_if<rtmp::Packet>(&r)) {
        write(p->bytes);
      } else if (auto* c = std::get_if<rtmp::ConnectionRequested>(&r)) {
        app_ = c->app_name;
        handle(session_.accept(c->request_id));
      } else if (auto* rs = std::get_if<rtmp::ReleaseStreamRequested>(&r)) {
        handle(session_.accept(rs->request_id));
      } else if (auto* pub = std::get_if<rtmp::PublishRequested>(&r)) {
        if (::access((dir_ + "/refuse-" + pub->app_name).c_str(), F_OK) == 0) throw Closed{};
        handle(session_.accept(pub->request_id));
        if (!log_) log_ = std::fopen((dir_ + "/" + pub->app_name + "." + std::to_string(number_) + ".txt").c_str(), "w");
      } else if (auto* v = std::get_if<rtmp::VideoData>(&r)) {
        const auto at = bench::now_ns();
        if (log_ && v->data && bench::is_coded_video(*v->data)) {
          bench::log_frame(log_, *v->data, at, v->timestamp);
          std::fflush(log_);
        }
      } else if (auto* a = std::get_if<rtmp::AudioData>(&r)) {
        const auto at = bench::now_ns();
        if (log_ && a->data && bench::is_raw_audio(*a->data)) {
          bench::log_audio(log_, at, a->timestamp);
          std::fflush(log_);
        }
      }
    }
  }

  std::vector<std::uint8_t> read_some() {
    std::vector<std::uint8_t> buf(65536);
    boost::system::error_code ec;
    const auto n = socket_.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) throw Closed{};
    buf.resize(n);
    return buf;
  }

  void write(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    if (ec) throw Closed{};
  }

  tcp::socket socket_;
  std::string dir_;
  unsigned number_;
  std::string app_;
  rtmp::ServerSession session_;
  std::FILE* log_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  unsigned short port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--port") port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    else if (a == "--dir") dir = argv[i + 1];
  }
  if (!port || dir.empty()) {
    std::cerr << "usage: bench_sink --port PORT --dir DIR\n";
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::cout << "ready " << port << std::endl;
  std::vector<std::thread> threads;  // never joined: the sink runs until it is killed
  for (unsigned number = 1;; ++number) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    socket.set_option(tcp::no_delay(true), ec);
    threads.emplace_back([s = std::move(socket), dir, number]() mutable {
      try {
        Connection(std::move(s), dir, number).serve();
      } catch (const Closed&) {
      }
    });
  }
}
