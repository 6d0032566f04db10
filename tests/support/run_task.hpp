// Runs one coroutine to completion on the calling thread: on a private
// io_context, or on the caller's (restarted first, so it may have run before).
// What the coroutine throws is rethrown here.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/runtime.hpp"

namespace test_support {

namespace detail {
// A plain function (no closure), so the task lives in the coroutine frame; the
// value goes out by pointer because co_spawn wants default-constructible
// results, which core::Result is not.
template <class T>
core::Task<void> store(core::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

template <class T>
T run(boost::asio::io_context& ctx, core::Task<T> task) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) { error = e; });
    ctx.restart();
    ctx.run();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> out;
    boost::asio::co_spawn(ctx, detail::store(std::move(task), &out),
                          [&](std::exception_ptr e) { error = e; });
    ctx.restart();
    ctx.run();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }
}

template <class T>
T run(core::Task<T> task) {
  boost::asio::io_context ctx;
  return run(ctx, std::move(task));
}

}  // namespace test_support
