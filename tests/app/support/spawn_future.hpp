// Starts a coroutine on an executor and hands its result back as a future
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

template <class T>
std::future<T> spawn_future(boost::asio::any_io_executor ex, core::Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(ex, fulfil(std::move(task), promise), [](std::exception_ptr) {});
  return future;
}
