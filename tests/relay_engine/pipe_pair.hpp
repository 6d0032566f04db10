// An in-process pipe with both ends as asio descriptors, for testing the
// FFmpeg pipe code without FFmpeg.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace relay_test {

struct PipePair {
  explicit PipePair(boost::asio::io_context& ctx) : read_end(ctx), write_end(ctx) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end.assign(fds[0]);
      write_end.assign(fds[1]);
    }
  }
  // Everything still buffered in the pipe, once the write end is closed.
  std::vector<std::uint8_t> drain() {
    write_end.close();
    std::vector<std::uint8_t> all;
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::read(read_end.native_handle(), buf, sizeof buf);
      if (n <= 0) break;
      all.insert(all.end(), buf, buf + n);
    }
    return all;
  }
  boost::asio::posix::stream_descriptor read_end, write_end;
};

}  // namespace relay_test
