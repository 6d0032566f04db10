// A publishing connection's TLS once every handshake is done, without asio's
// composed operations: OpenSSL works on the link's own buffers (its records
// are appended to one outgoing buffer, its input read from one incoming
// buffer) and the link does the socket I/O itself. A write is one SSL_write
// of the whole chunked frame and one send of its records; only a full socket
// is waited for, only an empty one for a read.
//
// Error codes are those asio's TLS stream gives: asio::error::eof (the
// server's close_notify), asio::ssl::error::stream_truncated (the connection
// closed without it), operation_aborted (the socket's waits were cancelled),
// socket and OpenSSL errors otherwise.
//
// One write and one read may be waiting at the same time; both run on the
// stream's executor. Output OpenSSL produces while reading (alerts, key
// updates) joins the outgoing buffer, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "core/runtime.hpp"
#include "platforms/destination.hpp"

namespace relay_engine {

class TlsLink {
 public:
  // Takes over `stream`'s I/O (which must outlive the link); bytes the stream
  // had received but not yet decrypted are kept.
  explicit TlsLink(platforms::TlsStream& stream);
  // Gives the stream its own buffers back.
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // Encrypts all of `bytes` and sends the records, with anything still
  // unsent before them.
  core::Task<boost::system::error_code> write(std::span<const std::uint8_t> bytes);

  // Up to `into.size()` decrypted bytes (at least one unless an error).
  core::Task<std::pair<boost::system::error_code, std::size_t>> read_some(
      boost::asio::mutable_buffer into);

  // Appends to the outgoing buffer (OpenSSL's write callback).
  void take_output(const std::uint8_t* data, std::size_t n);
  // Reads from the incoming buffer (OpenSSL's read callback): bytes copied.
  std::size_t give_input(std::uint8_t* data, std::size_t n);
  std::size_t input_pending() const { return in_end_ - in_begin_; }

 private:
  boost::system::error_code ssl_error(int result) const;
  // Sends what it can without waiting; false on a socket error (kept in `ec`).
  bool send_now(boost::system::error_code& ec);

  platforms::TlsStream& stream_;
  SSL* ssl_;
  BIO* own_ = nullptr;  // the stream's BIO, put back at the end
  std::vector<std::uint8_t> out_;
  std::size_t out_sent_ = 0;
  bool writing_ = false;
  std::vector<std::uint8_t> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
};

}  // namespace relay_engine
