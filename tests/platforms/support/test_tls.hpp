// A throwaway certificate authority and a TLS listener on 127.0.0.1:443 for
// tests inside the private network namespace. Certificates are made with the
// openssl tool in a temporary directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <atomic>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "temp_dir.hpp"

namespace testing_tls {

namespace fs = std::filesystem;

inline void sh(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct Certificates {
  std::shared_ptr<const test_support::TempDir> owner;  // removes dir at the end
  fs::path dir;
  fs::path ca;  // trust this one via SSL_CERT_FILE

  // Issues a leaf certificate for `names` (a subjectAltName list such as
  // "DNS:localhost,IP:127.0.0.1"); returns the cert path, key beside it.
  // With `rsa`, the key is RSA (for the old suites with RSA key exchange).
  fs::path issue(const std::string& label, const std::string& names, bool rsa = false) const {
    const auto key = dir / (label + ".key"), csr = dir / (label + ".csr"), crt = dir / (label + ".crt");
    const auto ext = dir / (label + ".ext");
    std::ofstream(ext) << "subjectAltName=" << names << "\n";
    const std::string kind = rsa ? "rsa:2048" : "ec -pkeyopt ec_paramgen_curve:prime256v1";
    sh("openssl req -newkey " + kind + " -nodes -subj /CN=" + label + " -keyout " + key.string() + " -out " +
       csr.string());
    sh("openssl x509 -req -in " + csr.string() + " -CA " + ca.string() + " -CAkey " + (dir / "ca.key").string() +
       " -CAcreateserial -days 2 -extfile " + ext.string() + " -out " + crt.string());
    return crt;
  }

  // A self-signed certificate for `names`, trusted by nobody.
  fs::path self_signed(const std::string& label, const std::string& names) const {
    const auto key = dir / (label + ".key"), crt = dir / (label + ".crt");
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + label +
       " -addext subjectAltName=" + names + " -keyout " + key.string() + " -out " + crt.string());
    return crt;
  }

  static Certificates make() {
    auto owner = std::make_shared<const test_support::TempDir>("ca");
    Certificates c{owner, owner->path(), *owner / "ca.crt"};
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=Test-CA"
       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
       (c.dir / "ca.key").string() + " -out " + c.ca.string());
    return c;
  }
};

inline fs::path key_of(const fs::path& crt) {
  auto k = crt;
  return k.replace_extension(".key");
}

// Accepts on 127.0.0.1:443 and completes TLS handshakes with `crt`; with an
// empty path it accepts TCP and never says a word.
class Server {
 public:
  // `max_version` (an OpenSSL protocol version such as TLS1_1_VERSION) caps
  // what the server speaks, and the server then offers only AES128-SHA (RSA
  // key exchange: no handshake signature a client could object to).
  explicit Server(const fs::path& crt = {}, int max_version = 0) : ssl_(boost::asio::ssl::context::tls_server) {
    using boost::asio::ip::tcp;
    if (max_version != 0) {
      SSL_CTX_set_security_level(ssl_.native_handle(), 0);
      SSL_CTX_set_min_proto_version(ssl_.native_handle(), 0);
      SSL_CTX_set_max_proto_version(ssl_.native_handle(), max_version);
      SSL_CTX_set_cipher_list(ssl_.native_handle(), "AES128-SHA:@SECLEVEL=0");
    }
    if (!crt.empty()) {
      ssl_.use_certificate_chain_file(crt.string());
      ssl_.use_private_key_file(key_of(crt).string(), boost::asio::ssl::context::pem);
    }
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 443});
    acceptor_.listen();
    silent_ = crt.empty();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    io_.stop();
    thread_.join();
  }
  int accepted() const { return accepted_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      ++accepted_;
      if (silent_) {
        held_.push_back(std::make_unique<boost::asio::ip::tcp::socket>(std::move(s)));
      } else {
        auto stream = std::make_shared<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>(std::move(s), ssl_);
        stream->async_handshake(boost::asio::ssl::stream_base::server,
                                [this, stream](boost::system::error_code) { streams_.push_back(stream); });
      }
      accept();
    });
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context ssl_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  bool silent_ = false;
  std::atomic<int> accepted_{0};
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held_;
  std::vector<std::shared_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>> streams_;
  std::thread thread_;
};

}  // namespace testing_tls
