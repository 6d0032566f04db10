// Runs one coroutine to completion on a private io_context (single thread).
#pragma once

#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"

namespace relay_test {

template <class T>
T run(boost::asio::io_context& ctx, core::Task<T> task) {
  auto fut = boost::asio::co_spawn(ctx, std::move(task), boost::asio::use_future);
  ctx.restart();
  ctx.run();
  return fut.get();
}

template <class T>
T run(core::Task<T> task) {
  boost::asio::io_context ctx;
  return run(ctx, std::move(task));
}

}  // namespace relay_test
