// Task sets put every child on a strand of their own. A set created from
// inside a task must not nest its children's strands in the parent's strand
// (every hand-off would pass through both); `pool_executor` unwraps.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

namespace relay_engine {

inline boost::asio::any_io_executor pool_executor(boost::asio::any_io_executor ex) {
  while (auto* strand = ex.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
    ex = strand->get_inner_executor();
  }
  return ex;
}

}  // namespace relay_engine
