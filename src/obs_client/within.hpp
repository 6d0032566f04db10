// Runs a task under a time limit. When the limit passes first, the task is
// cancelled (terminal cancellation reaches its pending socket operation) and
// nullopt is returned; whatever the task owned is released as it unwinds.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"

namespace obs_client {

template <class T>
core::Task<std::optional<T>> within(std::chrono::steady_clock::duration limit, core::Task<T> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto first = co_await (std::move(task) || timer.async_wait(boost::asio::use_awaitable));
  if (first.index() == 0) co_return std::optional<T>(std::get<0>(std::move(first)));
  co_return std::nullopt;
}

}  // namespace obs_client
