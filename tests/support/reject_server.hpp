// A TLS RTMP server on 127.0.0.1:443 that refuses: every connect with
// NetConnection.Connect.Rejected, or (Refuse::publish) accepts the connect and
// the stream but answers publish with NetStream.Publish.BadName. nginx-rtmp
// closes instead of refusing. Runs on its own thread until destroyed.
#pragma once

#include <filesystem>
#include <memory>

namespace test_support {

class RejectServer {
 public:
  enum class Refuse { connect, publish };
  RejectServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
               Refuse refuse = Refuse::connect);
  ~RejectServer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
