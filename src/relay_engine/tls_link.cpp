#include "relay_engine/tls_link.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay_engine/would_block.hpp"

namespace relay_engine {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A TLS record's largest ciphertext; the server only sends small messages.
constexpr std::size_t in_size = 17 * 1024;
constexpr std::size_t out_reserve = 64 * 1024;

TlsLink& link_of(BIO* bio) {
  return *static_cast<TlsLink*>(BIO_get_data(bio));
}

int bio_write(BIO* bio, const char* data, int n) {
  BIO_clear_retry_flags(bio);
  if (n <= 0) return 0;
  link_of(bio).take_output(reinterpret_cast<const std::uint8_t*>(data),
                           static_cast<std::size_t>(n));
  return n;
}

int bio_read(BIO* bio, char* data, int n) {
  BIO_clear_retry_flags(bio);
  if (n <= 0) return 0;
  const auto got =
      link_of(bio).give_input(reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(n));
  if (got == 0) {
    BIO_set_retry_read(bio);  // not the end: the link reads the socket
    return -1;
  }
  return static_cast<int>(got);
}

long bio_ctrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return static_cast<long>(link_of(bio).input_pending());
    default:
      return 0;
  }
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* link_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay TLS link");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

}  // namespace

TlsLink::TlsLink(platforms::TlsStream& stream)
    : stream_(stream), ssl_(stream.native_handle()), in_(in_size) {
  out_.reserve(out_reserve);
  // asio's stream gives OpenSSL one end of a BIO pair for both directions;
  // what arrived but was not yet decrypted is still in it.
  own_ = SSL_get_rbio(ssl_);
  const auto pending = std::min<std::size_t>(BIO_ctrl_pending(own_), in_.size());
  if (pending > 0) {
    const int got = BIO_read(own_, in_.data(), static_cast<int>(pending));
    if (got > 0) in_end_ = static_cast<std::size_t>(got);
  }
  // Two references: the link gives one back for each direction.
  BIO_up_ref(own_);
  BIO_up_ref(own_);
  BIO* mine = BIO_new(link_method());
  BIO_set_data(mine, this);
  BIO_up_ref(mine);
  SSL_set0_rbio(ssl_, mine);
  SSL_set0_wbio(ssl_, mine);
  // Kept between records instead of freed and allocated again per frame.
  SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  error_code ignored;
  stream_.next_layer().non_blocking(true, ignored);
}

TlsLink::~TlsLink() {
  SSL_set0_rbio(ssl_, own_);
  SSL_set0_wbio(ssl_, own_);
}

void TlsLink::take_output(const std::uint8_t* data, std::size_t n) {
  out_.insert(out_.end(), data, data + n);
}

std::size_t TlsLink::give_input(std::uint8_t* data, std::size_t n) {
  const std::size_t got = std::min(n, in_end_ - in_begin_);
  std::memcpy(data, in_.data() + in_begin_, got);
  in_begin_ += got;
  if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
  return got;
}

error_code TlsLink::ssl_error(int result) const {
  const int kind = SSL_get_error(ssl_, result);
  const auto code = ERR_get_error();
  if (kind == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  if (kind == SSL_ERROR_SSL || (kind == SSL_ERROR_SYSCALL && code != 0))
    return error_code(static_cast<int>(code), asio::error::get_ssl_category());
  if (kind == SSL_ERROR_SYSCALL) return asio::ssl::error::unspecified_system_error;
  return asio::ssl::error::unexpected_result;
}

bool TlsLink::send_now(error_code& ec) {
  auto& socket = stream_.next_layer();
  while (out_sent_ < out_.size()) {
    const auto n =
        socket.send(asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_), 0, ec);
    if (ec) {
      if (!would_block(ec)) return false;
      ec.clear();
      return true;
    }
    out_sent_ += n;
  }
  out_.clear();
  out_sent_ = 0;
  return true;
}

core::Task<error_code> TlsLink::write(std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t n = 0;
    ERR_clear_error();
    const int r = SSL_write_ex(ssl_, bytes.data() + done, bytes.size() - done, &n);
    if (r != 1) co_return ssl_error(r);
    done += n;
  }
  writing_ = true;
  for (;;) {
    error_code ec;
    if (!send_now(ec) || out_.empty()) {
      writing_ = false;
      co_return ec;
    }
    auto [waited] = co_await stream_.next_layer().async_wait(asio::socket_base::wait_write,
                                                             asio::as_tuple(asio::use_awaitable));
    if (waited) {
      writing_ = false;
      co_return waited;
    }
  }
}

core::Task<std::pair<error_code, std::size_t>> TlsLink::read_some(asio::mutable_buffer into) {
  auto& socket = stream_.next_layer();
  for (;;) {
    std::size_t n = 0;
    ERR_clear_error();
    const int r = SSL_read_ex(ssl_, into.data(), into.size(), &n);
    const int kind = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    if (!writing_ && out_sent_ < out_.size()) {
      // What reading produced goes out now; a socket error shows at the
      // next write.
      error_code ignored;
      send_now(ignored);
    }
    if (r == 1) co_return std::pair{error_code{}, n};
    if (kind != SSL_ERROR_WANT_READ) co_return std::pair{ssl_error(r), std::size_t{0}};

    if (in_end_ == in_.size()) {  // OpenSSL reads everything before it asks for more
      co_return std::pair{error_code(asio::ssl::error::unexpected_result), std::size_t{0}};
    }
    // asio's read: tried at once, then waiting on the socket's standing
    // registration (async_wait would re-arm it every time).
    auto [ec, got] =
        co_await socket.async_read_some(asio::buffer(in_.data() + in_end_, in_.size() - in_end_),
                                        asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      // As asio's stream: without the server's close_notify the stream was cut.
      const bool closed = (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0;
      co_return std::pair{
          closed ? error_code(asio::error::eof) : error_code(asio::ssl::error::stream_truncated),
          std::size_t{0}};
    }
    if (ec) co_return std::pair{ec, std::size_t{0}};
    in_end_ += got;
  }
}

}  // namespace relay_engine
