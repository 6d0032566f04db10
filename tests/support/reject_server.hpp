// A TLS RTMP server on 127.0.0.1:443 that answers every connect with
// NetConnection.Connect.Rejected, for the "server refuses" case (nginx-rtmp
// closes instead of refusing). Runs on its own thread until destroyed.
#pragma once

#include <filesystem>
#include <memory>

namespace test_support {

class RejectServer {
 public:
  RejectServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~RejectServer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
