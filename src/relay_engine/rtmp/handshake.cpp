#include "relay_engine/rtmp/handshake.hpp"

#include <random>

namespace rtmp {
namespace {

constexpr std::uint8_t rtmp_version = 3;

std::vector<std::uint8_t> make_own_packet() {
  // Time 0, then four zero bytes: with zero version bytes no peer looks for a
  // digest, so the plain echo is a complete answer. The rest only has to be
  // unpredictable enough to tell our packet from an echo of the peer's.
  std::vector<std::uint8_t> p(Handshake::packet_size, 0);
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 8; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(byte(gen));
  return p;
}

}  // namespace

Handshake::Handshake(Role role) : role_(role) {}

HandshakeStep Handshake::fail(std::string error) {
  stage_ = Stage::failed;
  buffer_.clear();
  HandshakeStep step;
  step.status = HandshakeStatus::failed;
  step.error = std::move(error);
  return step;
}

std::vector<std::uint8_t> Handshake::start() {
  if (stage_ != Stage::created) return {};
  own_1_ = make_own_packet();
  std::vector<std::uint8_t> out;
  out.reserve(1 + packet_size);
  out.push_back(rtmp_version);
  out.insert(out.end(), own_1_.begin(), own_1_.end());
  stage_ = Stage::wait_peer_0_1;
  return out;
}

HandshakeStep Handshake::feed(std::span<const std::uint8_t> bytes) {
  if (stage_ == Stage::created) return fail("HANDSHAKE_NOT_STARTED");
  if (stage_ == Stage::done || stage_ == Stage::failed) return fail("HANDSHAKE_OVER");
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

  HandshakeStep step;
  if (stage_ == Stage::wait_peer_0_1) {
    if (buffer_.empty()) return step;
    // Version 3 is plain RTMP; 6 and 8 are RTMPE, which nobody we serve speaks.
    if (buffer_[0] != rtmp_version) return fail("HANDSHAKE_VERSION");
    if (buffer_.size() < 1 + packet_size) return step;
    // Both roles answer the peer's packet 1 with its echo (C2 / S2).
    step.response.assign(buffer_.begin() + 1, buffer_.begin() + 1 + packet_size);
    buffer_.erase(buffer_.begin(), buffer_.begin() + 1 + packet_size);
    stage_ = Stage::wait_peer_2;
  }
  if (stage_ == Stage::wait_peer_2) {
    // The peer's packet 2 should echo ours, but real servers and clients do
    // not all do so (digest peers, ingest farms); its content is not checked.
    if (buffer_.size() < packet_size) return step;
    step.remaining.assign(buffer_.begin() + packet_size, buffer_.end());
    buffer_.clear();
    buffer_.shrink_to_fit();
    stage_ = Stage::done;
    step.status = HandshakeStatus::completed;
  }
  return step;
}

}  // namespace rtmp
