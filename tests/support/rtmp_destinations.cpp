/*
 * Prepares certificates and an nginx configuration in one directory, then runs nginx on them as a
 * child process. The constructor's order matters, because the configuration names the certificate
 * files and nginx reads both at startup. The TLS front decrypts each connection and passes the
 * plain bytes to the RTMP port, where players can read the stream back without TLS. start() and
 * stop() can alternate afterwards and reuse the same files.
 */
#include "rtmp_destinations.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Turns a failed command into an exception, which here leaves the constructor. The message uses
// argv[1], so at least two elements are needed.
void run(const std::vector<std::string>& argv) {
  int status = 0;
  (void)run_output(argv, &status);
  if (status != 0) throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
}

}  // namespace

// Each try uses a new socket, since one whose connect failed cannot be reused portably. With `ms`
// at 0 or below no try is made and the result is false.
bool wait_for_port(unsigned short port, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

RtmpDestinations::RtmpDestinations(fs::path dir) : RtmpDestinations(std::move(dir), Options{}) {}

// SSL_CERT_FILE is set for the whole process and stays set after destruction. OpenSSL looks at it
// when a context loads its default verify paths, so create this object before the clients that
// must accept the certificate.
RtmpDestinations::RtmpDestinations(fs::path dir, Options options)
    : dir_(std::move(dir)), options_(std::move(options)) {
  fs::create_directories(dir_);
  make_certificates();
  write_config();
  ::setenv("SSL_CERT_FILE", ca().c_str(), 1);
  start();
}

RtmpDestinations::~RtmpDestinations() { stop(); }

// The URL carries no port, so it leads to 443 even when tls_port is something else.
std::string RtmpDestinations::url(unsigned index) { return "rtmps://localhost/live" + std::to_string(index); }

std::string RtmpDestinations::play_url(unsigned index, const std::string& key) {
  return "rtmp://127.0.0.1:" + std::to_string(rtmp_port) + "/live" + std::to_string(index) + "/" + key;
}

void RtmpDestinations::make_certificates() {
  const auto d = dir_.string();
  // -nodes leaves the keys unencrypted, so neither openssl nor nginx stops to ask for a
  // passphrase.
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=Relaydeck Test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
       d + "/localhost.key", "-out", d + "/localhost.csr"});
  {
    // The inner block closes the file, so its text is on disk before openssl reads it.
    std::ofstream ext(dir_ / "localhost.ext");
    ext << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  run({"openssl", "x509", "-req", "-in", d + "/localhost.csr", "-CA", d + "/ca.crt", "-CAkey",
       d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/localhost.ext", "-out",
       d + "/localhost.crt"});
}

void RtmpDestinations::write_config() {
  std::ofstream conf(dir_ / "nginx.conf");
  conf << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
          "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
          "daemon off;\n"
          // One process: inside an unprivileged namespace nginx cannot switch users.
          "master_process off;\n"
          "error_log " << (dir_ / "error.log").string() << " warn;\n"
          "pid " << (dir_ / "nginx.pid").string() << ";\n"
          "events { worker_connections 256; }\n"
          "stream {\n"
          "  access_log off;\n"
          "  server {\n"
          "    listen 127.0.0.1:" << options_.tls_port << " ssl;\n"
          "    ssl_certificate " << certificate().string() << ";\n"
          "    ssl_certificate_key " << private_key().string() << ";\n"
          "    proxy_pass 127.0.0.1:" << rtmp_port << ";\n"
          "  }\n"
          "}\n"
          "rtmp {\n"
          "  access_log off;\n"
          "  server {\n"
          "    listen 127.0.0.1:" << rtmp_port << ";\n"
          "    chunk_size 4096;\n";
  // Starts with a space and ends with a semicolon to fit inside the braces: "live on; on_publish
  // <url>; }".
  const std::string notify =
      options_.on_publish.empty() ? "" : " on_publish " + options_.on_publish + ";";
  // Only indexes 0 to 7 get an application, so url() and play_url() should stay in that range.
  for (int i = 0; i < 8; ++i)
    conf << "    application live" << i << " { live on;" << notify << " }\n";
  // A plain ingest for comparisons (FFmpeg tee or copy processes reading from it).
  conf << "    application ingest { live on; }\n";
  conf << "  }\n}\n";
}

void RtmpDestinations::start() {
  if (nginx_.running()) return;
  // "daemon off" keeps nginx in the foreground, so this Child is the server itself and running()
  // and stop() act on it. -e sends errors that occur before the configuration is read to the same
  // log.
  nginx_ = Child({"nginx", "-p", dir_.string(), "-e", (dir_ / "error.log").string(), "-c",
                  (dir_ / "nginx.conf").string()},
                 (dir_ / "nginx.out").string());
  // Each port has its own 5 seconds. If this throws from the constructor, the nginx_ member is
  // still destroyed and ends the process.
  if (!wait_for_port(options_.tls_port, 5000) || !wait_for_port(rtmp_port, 5000)) {
    throw std::runtime_error("nginx did not start; see " + (dir_ / "error.log").string());
  }
}

void RtmpDestinations::stop() {
  // Signal 9 drops open connections at once; with master_process off there is no worker left
  // behind.
  if (nginx_.running()) nginx_.stop(9);
}

}  // namespace test_support
