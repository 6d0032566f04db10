// Runs one coroutine to completion on a private io_context (test helper).
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/runtime.hpp"

template <class T>
T run_task(core::Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr error;
  // co_spawn wants a default-constructible result, so the value goes out by reference.
  auto body = [](core::Task<T> t, std::optional<T>& out) -> core::Task<void> { out.emplace(co_await std::move(t)); };
  boost::asio::co_spawn(io, body(std::move(task), result), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}
