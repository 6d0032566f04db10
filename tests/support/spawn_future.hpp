// Starts a coroutine on an executor that other threads run (a core::Runtime,
// a strand of it) and hands its result, or what it threw, back as a future
// (co_spawn itself wants default-constructible results, which Result is not).
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>

#include "core/runtime.hpp"

namespace test_support {

namespace detail {
template <class T>
core::Task<void> fulfil(core::Task<T> task, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}
}  // namespace detail

template <class T>
std::future<T> spawn_future(boost::asio::any_io_executor ex, core::Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // fulfil catches everything itself, so the completion has nothing to do.
  boost::asio::co_spawn(ex, detail::fulfil(std::move(task), promise), [](std::exception_ptr) {});
  return future;
}

// Runs `task` on `ex` and waits for its result on this thread.
template <class T>
T run_on(boost::asio::any_io_executor ex, core::Task<T> task) {
  return spawn_future(std::move(ex), std::move(task)).get();
}

}  // namespace test_support
