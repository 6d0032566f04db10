// Eight RTMPS destinations for integration tests: nginx-rtmp applications
// live0..live7 on 127.0.0.1:1936 behind an nginx stream TLS front on
// 127.0.0.1:443, with a "localhost" certificate from a throwaway CA that the
// test process trusts only through SSL_CERT_FILE. Nothing disables
// certificate verification. Needs a private network namespace (netns-run).
#pragma once

#include <filesystem>
#include <string>

#include "child_process.hpp"

namespace test_support {

class RtmpDestinations {
 public:
  static constexpr unsigned short rtmp_port = 1936;

  struct Options {
    // nginx-rtmp's on_publish notification for every application (empty: none).
    std::string on_publish;
    // Where the TLS front listens (a test may put something of its own on 443).
    unsigned short tls_port = 443;
  };

  // Creates the CA, the certificate and nginx.conf under `dir`, points
  // SSL_CERT_FILE at the CA and starts nginx.
  explicit RtmpDestinations(std::filesystem::path dir);
  RtmpDestinations(std::filesystem::path dir, Options options);
  ~RtmpDestinations();

  void start();  // returns once both ports accept connections
  void stop();   // nginx gone: nothing listens on 443 any more
  bool running() { return nginx_.running(); }

  // What destination i stores: "rtmps://localhost/live<i>".
  static std::string url(unsigned index);
  // Where a player reads what destination i received with `key`.
  static std::string play_url(unsigned index, const std::string& key);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path certificate() const { return dir_ / "localhost.crt"; }
  std::filesystem::path private_key() const { return dir_ / "localhost.key"; }
  std::filesystem::path ca() const { return dir_ / "ca.crt"; }

 private:
  void make_certificates();
  void write_config();

  std::filesystem::path dir_;
  Options options_;
  Child nginx_;
};

// Waits up to `ms` until a TCP connection to 127.0.0.1:port succeeds.
bool wait_for_port(unsigned short port, int ms);

}  // namespace test_support
