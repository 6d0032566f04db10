// A non-blocking call that found the pipe or socket full (or empty): wait
// for it, rather than fail.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace relay_engine {

inline bool would_block(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

}  // namespace relay_engine
