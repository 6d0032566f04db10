// RTMP handshake (C0/C1/C2, S0/S1/S2), sans-IO.
//
// Caller contract: construct with the role, write the bytes of start() to the
// peer, then feed every received byte block to feed() and write each step's
// `response` (it may be empty). Stop feeding once a step reports completed
// (its `remaining` holds the bytes after the handshake: the first chunks) or
// failed (its `error` says why). feed() after that returns failed.
//
// Both roles speak the plain handshake. The server's S1 carries zero version
// bytes, so digest-handshake clients (FFmpeg's Flash Player 9 C1) accept the
// plain echo answer; the client never checks S2 against C1 or any zero field,
// as real ingest servers answer with arbitrary bytes there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rtmp {

enum class Role { server, client };

enum class HandshakeStatus { in_progress, completed, failed };

struct HandshakeStep {
  HandshakeStatus status = HandshakeStatus::in_progress;
  std::vector<std::uint8_t> response;   // write these bytes to the peer
  std::vector<std::uint8_t> remaining;  // completed: bytes after the handshake
  std::string error;                    // failed: short error text
};

class Handshake {
 public:
  static constexpr std::size_t packet_size = 1536;

  explicit Handshake(Role role);

  // C0+C1 for the client, S0+S1 for the server. Call once, before feed().
  std::vector<std::uint8_t> start();

  HandshakeStep feed(std::span<const std::uint8_t> bytes);

  Role role() const { return role_; }

 private:
  enum class Stage { created, wait_peer_0_1, wait_peer_2, done, failed };

  HandshakeStep fail(std::string error);

  Role role_;
  Stage stage_ = Stage::created;
  std::vector<std::uint8_t> own_1_;  // our C1 / S1
  std::vector<std::uint8_t> buffer_;
};

}  // namespace rtmp
