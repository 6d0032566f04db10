// A destination behind a throttled uplink: the relay's own ingest receives an
// FFmpeg stand-in for OBS at about 1.6 Mbit/s and relays it to nginx RTMPS
// through a proxy that passes at most 600 kbit/s towards the server. The
// destination's diagnosis names the upload with the figures it measured.
// Inside netns-run: the namespace's TCP buffers are made small so that the
// throttle pushes back within a second instead of after megabytes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "ingest_listener.hpp"
#include "loopback_socket.hpp"
#include "obs_standin.hpp"
#include "platforms/destination.hpp"
#include "rtmp_destinations.hpp"
#include "run_task.hpp"
#include "temp_dir.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

const std::string local_key = "0123456789abcdef0123456789abcdef";

// 127.0.0.1:443 -> 127.0.0.1:`to`, the way to the server paced to `kbps`.
class ThrottledUplink {
 public:
  ThrottledUplink(unsigned short to, unsigned kbps)
      : to_(to), kbps_(kbps), fd_(test_support::listen_on(443)) {
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~ThrottledUplink() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepting_.join();
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : pumps_) t.join();
    for (int fd : open_) ::close(fd);
  }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      int server = -1;
      try {
        server = test_support::connect_to(to_);
      } catch (const std::exception&) {
        ::close(client);
        continue;
      }
      open_.push_back(client);
      open_.push_back(server);
      pumps_.emplace_back([this, client, server] { pump(client, server, kbps_); });
      pumps_.emplace_back([this, client, server] { pump(server, client, 0); });
    }
  }
  // Copies `from` to `to`; with a rate, one 2 KiB piece at a time on a schedule.
  void pump(int from, int to, unsigned kbps) {
    char buf[2048];
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
      const auto n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      if (kbps) {
        next += std::chrono::microseconds(static_cast<long>(n) * 8000 / kbps);
        std::this_thread::sleep_until(next);
      }
      if (::write(to, buf, static_cast<std::size_t>(n)) != n) break;
    }
    ::shutdown(to, SHUT_WR);
  }

  unsigned short to_;
  unsigned kbps_;
  int fd_;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::vector<std::thread> pumps_;
  std::vector<int> open_;
};

// This namespace's TCP buffers (at most 64 KiB): a slow peer is felt at once.
void small_tcp_buffers() {
  std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 16384 65536";
  std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << "4096 16384 65536";
}

TEST(UploadDiagnosis, ThrottledDestinationIsTooSlow) {
  small_tcp_buffers();
  vault::install(std::make_shared<vault::MemoryStore>());
  test_support::TempDir dir("upload-diagnosis");
  test_support::RtmpDestinations destinations(dir.path() / "nginx",
                                              {.on_publish = {}, .tls_port = 8443});
  ThrottledUplink uplink(8443, 600);

  core::Context context;
  core::Runtime runtime(2);
  ASSERT_TRUE(test_support::run(
      platforms::save(0, test_support::RtmpDestinations::url(0), "clave-lenta-0001")));
  core::Modes modes{};
  modes[0] = 1;  // copy
  context.PLAN.replace(modes);

  auto strand = asio::make_strand(runtime.executor());
  asio::ip::tcp::acceptor acceptor(strand,
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto listener = asio::co_spawn(strand, test_support::serve_ingest(context, acceptor, local_key),
                                 asio::use_future);
  test_support::ObsStandIn obs;
  obs.seconds = 60;
  auto child =
      obs.start(acceptor.local_endpoint().port(), local_key, dir / "progress", dir / "ffmpeg.log");

  core::Json entry;
  const auto until = std::chrono::steady_clock::now() + 45s;
  while (std::chrono::steady_clock::now() < until) {
    entry = context.STATE.snapshot()["diagnosis"]["0"];
    if (entry.is_object() && entry["code"] == "SLOW") break;
    std::this_thread::sleep_for(100ms);
  }
  child.stop(9);
  test_support::stop_listener(acceptor, listener);

  ASSERT_TRUE(entry.is_object()) << context.STATE.snapshot().dump();
  std::cout << "diagnosis: " << entry.dump() << "\n";
  EXPECT_EQ(entry["code"], "SLOW") << entry.dump();
  EXPECT_EQ(entry["brief"], "Subida insuficiente");
  std::smatch m;
  const std::string text = entry["text"];
  ASSERT_TRUE(std::regex_match(
      text, m, std::regex("Tu subida no alcanza: se envían (\\d+) de (\\d+) kbps a YouTube")))
      << text;
  const int sent = std::stoi(m[1]);
  const int need = std::stoi(m[2]);
  EXPECT_LT(sent, 900) << text;   // about the throttle's 600
  EXPECT_GT(need, 1300) << text;  // about the input's 1500 + 128
  EXPECT_LT(need, 2200) << text;
}

}  // namespace
