// Blocking POSIX helpers for the RTMP integration tests only: loopback
// sockets with a time limit on every wait.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "relay_engine/rtmp/handshake.hpp"

namespace rtmp_test {

// Owns one descriptor at a time. A move leaves -1 in the source, so only the last holder closes
// it. Any negative value means empty, which lets the result of a failed socket() or accept4() be
// wrapped directly and tested with operator bool.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    // release() runs before reset(), so moving an object onto itself closes nothing: fd_ is
    // already -1 when reset() looks at it, and the same number is stored back.
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Listens on 127.0.0.1 at a free port, which is returned in `port`.
inline Fd listen_loopback(std::uint16_t& port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 makes the kernel choose a free port. getsockname() then overwrites `a` with the address
  // really bound, which is where `port` comes from.
  auto a = loopback(0);
  // On failure the caller gets an empty Fd and `port` keeps its old value.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4) != 0) return {};
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// The temporary listener closes before the return, so the port is free for another program to bind
// but not reserved for it. The result is 0 if listening failed.
inline std::uint16_t free_port() {
  std::uint16_t port = 0;
  listen_loopback(port);
  return port;
}

inline bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up or socket error also counts as readable, so the next recv() reports it. A time-out
  // (0) and a failed poll (-1) both give false.
  return ::poll(&p, 1, timeout_ms) == 1;
}

inline Fd accept_within(const Fd& listener, int timeout_ms) {
  if (!wait_readable(listener.get(), timeout_ms)) return {};
  return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

// Connects to 127.0.0.1:port, retrying while the peer is still starting.
inline Fd connect_loopback(std::uint16_t port, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    // Each attempt needs a fresh socket, because the state of one whose connect() failed is
    // unspecified. A time-out of 0 makes no attempt.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

inline bool write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the span, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a write to a closed peer into an error return instead of a SIGPIPE that would kill the test
    // process.
    const auto n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Some bytes, an empty vector at end of stream, nullopt on error or time-out.
inline std::optional<std::vector<std::uint8_t>> read_some(const Fd& fd, int timeout_ms, std::size_t max = 32768) {
  if (!wait_readable(fd.get(), timeout_ms)) return std::nullopt;
  std::vector<std::uint8_t> buf(max);
  const auto n = ::recv(fd.get(), buf.data(), buf.size(), 0);
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// On failure only `error` is filled: "WRITE", "READ", "EOF" or the handshake's own text. On
// success `remaining` holds what the final step handed back, which belongs to the session that
// follows.
struct HandshakeOutcome {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> remaining;
  std::vector<std::uint8_t> peer_first;  // the peer's first 1537 bytes (C0+C1 or S0+S1)
};

// The handshake routine as the adapters run it, over a blocking socket.
inline HandshakeOutcome run_handshake(const Fd& fd, rtmp::Role role, int timeout_ms) {
  HandshakeOutcome o;
  rtmp::Handshake hs(role);
  if (!write_all(fd, hs.start())) return {false, "WRITE", {}, {}};
  for (;;) {
    // The limit applies to each read, not to the handshake as a whole.
    auto got = read_some(fd, timeout_ms, 8192);
    if (!got) return {false, "READ", {}, {}};
    if (got->empty()) return {false, "EOF", {}, {}};
    // Copies no more than is still needed: with 1500 bytes held and 3000 arriving, 37 are taken.
    if (o.peer_first.size() < 1537)
      o.peer_first.insert(o.peer_first.end(), got->begin(),
                          got->begin() + static_cast<std::ptrdiff_t>(std::min(got->size(), 1537 - o.peer_first.size())));
    auto step = hs.feed(*got);
    if (step.status == rtmp::HandshakeStatus::failed) return {false, step.error, {}, {}};
    // Written before the completion check, since the step that completes the handshake can still
    // carry a reply.
    if (!step.response.empty() && !write_all(fd, step.response)) return {false, "WRITE", {}, {}};
    if (step.status == rtmp::HandshakeStatus::completed) {
      o.ok = true;
      o.remaining = std::move(step.remaining);
      return o;
    }
  }
}

}  // namespace rtmp_test
