// A misbehaving RTMPS server on 127.0.0.1:443: it refuses every connect with
// NetConnection.Connect.Rejected (nginx-rtmp closes instead of refusing), or
// accepts connect and stream but answers publish with
// NetStream.Publish.BadName, or closes right after the RTMP handshake, or
// accepts TCP and never starts TLS. Runs on its own thread until destroyed.
#pragma once

#include <filesystem>
#include <memory>

namespace test_support {

class RejectServer {
 public:
  enum class Refuse { connect, publish, after_handshake, tls };
  RejectServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
               Refuse refuse = Refuse::connect);
  ~RejectServer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
