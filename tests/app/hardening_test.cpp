// build/relaydeck under hostile local clients and inspection: it keeps its
// memory (where stream keys and passwords sit) to itself, and what an
// unauthenticated client sends before any check cannot make it grow.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <fcntl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "app_process.hpp"
#include "child_process.hpp"
#include "relay_engine/rtmp/chunk.hpp"
#include "relay_engine/rtmp/handshake.hpp"

namespace {

namespace asio = boost::asio;
using app_test::AppProcess;
using app_test::Json;
using asio::ip::tcp;

constexpr std::size_t kMiB = 1024 * 1024;

// A field of /proc/<pid>/status in bytes (VmHWM: the resident peak so far).
std::size_t status_kib_as_bytes(pid_t pid, const std::string& field) {
  std::istringstream in(app_test::read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Whether a process of the same user without any capability may open
// /proc/<pid>/environ: what any other program of the user could do, and what
// a debugger attaching to the process needs too.
bool readable_without_capabilities(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const pid_t child = ::fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) ::_exit(2);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::_exit(fd >= 0 ? 0 : (errno == EACCES || errno == EPERM) ? 1 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  EXPECT_TRUE(code == 0 || code == 1) << "probe failed: " << code;
  return code == 0;
}

// Programs started from now on get no capabilities, as for an ordinary
// user; run as root (or as root of the test's user namespace) a capable
// process could read any other process's memory files anyway.
void start_without_capabilities() {
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
}

// The resident peak stayed under 64 MB (in sanitized builds, whose shadow
// memory alone is more, it grew by no more than 16 MiB from `before`).
void expect_small(pid_t pid, std::size_t before) {
  const std::size_t peak = status_kib_as_bytes(pid, "VmHWM");
  ::testing::Test::RecordProperty("peak_resident_bytes", std::to_string(peak));
  EXPECT_LT(peak - before, 16 * kMiB);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak, 64 * kMiB);
#endif
}

class Hardening : public ::testing::Test {
 protected:
  app_test::TempDir dir_{"hardening"};
  std::optional<AppProcess> started_;
  AppProcess* app = nullptr;

  void SetUp() override {
    start_without_capabilities();
    started_.emplace(dir_ / "data", dir_ / "logs");
    app = &*started_;
    ASSERT_TRUE(app->wait_status([](const Json& s) { return app_test::is_true(s, "rtmp"); }));
  }
};

TEST_F(Hardening, ProcessIsNotDumpableAndWritesNoCoreFile) {
  // The probe itself works: an ordinary process started the same way is readable.
  test_support::Child sleeper({"sleep", "30"});
  EXPECT_TRUE(readable_without_capabilities(sleeper.pid()));
  EXPECT_FALSE(readable_without_capabilities(app->pid()));
  const std::string limits = app_test::read_file("/proc/" + std::to_string(app->pid()) + "/limits");
  EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size +0 +0 )"))) << limits;
  EXPECT_EQ(app->call("status").status, 200);
}

// One chunked request whose chunk-size line never ends, before any Host,
// Origin or token check: the bridge's read fails, the process stays small.
TEST_F(Hardening, EndlessChunkSizeLineLeavesTheProcessSmall) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), app->port()});
  const std::size_t before = status_kib_as_bytes(app->pid(), "VmHWM");
  asio::write(s, asio::buffer("POST /ipc/status HTTP/1.1\r\nHost: " + app->host() +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n1;"));
  const std::string filler(64 * 1024, 'x');
  std::size_t sent = 0;
  boost::system::error_code ec;
  while (!ec && sent < 256 * kMiB) sent += asio::write(s, asio::buffer(filler), ec);
  EXPECT_TRUE(ec) << "the bridge read " << sent << " bytes of one chunk-size line";
  expect_small(app->pid(), before);
  EXPECT_EQ(app->call("status").status, 200);
}

// The client side of the RTMP handshake over a blocking socket.
void rtmp_handshake(tcp::socket& s) {
  rtmp::Handshake handshake(rtmp::Role::client);
  asio::write(s, asio::buffer(handshake.start()));
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const std::size_t n = s.read_some(asio::buffer(buffer));
    auto step = handshake.feed({buffer.data(), n});
    ASSERT_NE(step.status, rtmp::HandshakeStatus::failed) << step.error;
    if (!step.response.empty()) asio::write(s, asio::buffer(step.response));
    if (step.status == rtmp::HandshakeStatus::completed) return;
  }
}

// A connect command of about 15 MiB: 3850 arrays of 4096 nulls, one byte
// each on the wire and a value slot each once decoded.
std::vector<std::uint8_t> huge_connect() {
  std::vector<std::uint8_t> b{0x02, 0x00, 0x07, 'c', 'o', 'n', 'n', 'e', 'c', 't', 0x00, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0};
  auto array_header = [&b](std::uint32_t count) {
    b.insert(b.end(), {0x0a, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                       static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
  };
  array_header(3850);
  for (int i = 0; i < 3850; ++i) {
    array_header(4096);
    b.insert(b.end(), 4096, 0x05);
  }
  return b;
}

TEST_F(Hardening, HugeCommandBeforePublishingEndsTheSessionAndLeavesTheProcessSmall) {
  auto payload = huge_connect();
  ASSERT_GT(payload.size(), 15 * kMiB);
  rtmp::ChunkEncoder encoder;
  std::vector<std::uint8_t> wire;
  encoder.write(rtmp::Message{0, rtmp::message_type::command_amf0, 0, rtmp::make_bytes(std::move(payload))},
                rtmp::chunk_stream::command, wire);

  asio::io_context io;
  tcp::socket s(io);
  const std::size_t before = status_kib_as_bytes(app->pid(), "VmHWM");
  s.connect({asio::ip::make_address("127.0.0.1"), 1935});
  rtmp_handshake(s);
  boost::system::error_code ec;
  asio::write(s, asio::buffer(wire), ec);  // fails part-way once the ingest has closed
  // The ingest ends the session: end of stream (or a reset) rather than an answer.
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    s.read_some(asio::buffer(buffer), ec);
    if (ec) break;
  }
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  expect_small(app->pid(), before);
  EXPECT_EQ(app->call("status").status, 200);
}

}  // namespace
