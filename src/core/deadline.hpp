// Time limits raced against one asynchronous operation.
//
// `within(op, limit, code)` starts `op` and a wait on a timer in one parallel
// group: whichever completes first cancels the other, and the race completes
// only once both have, so nothing the loser still uses is released under it.
// When the timer came first the result is `code` (a literal: it is kept by
// reference); otherwise it is the operation's own completion.
//
// `op` is either a deferred asynchronous operation
// (`socket.async_read_some(buffer, asio::deferred)`: no extra coroutine for
// it) whose completion arguments become the value (one as itself, several as
// a tuple, or as `Value` when given), or a Task, whose result becomes the
// value and whose exception is rethrown here.
//
// The limit is a duration (a timer of the race's own) or the caller's timer as
// it was set: one timer shared by several steps gives them one deadline, and
// its expiry stays set for the next step after a race it did not win.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace core {

using Limit = std::chrono::steady_clock::duration;

namespace deadline_detail {

template <class Signature>
struct Completion;
template <class... Args>
struct Completion<void(Args...)> {
  using type = std::tuple<std::decay_t<Args>...>;
};
template <class Arg>
struct Completion<void(Arg)> {
  using type = std::decay_t<Arg>;
};

// Both in one parallel group: whichever completes first cancels the other,
// and the group completes once both have.
template <class Op>
auto race(Op op, asio::steady_timer& timer) {
  return asio::experimental::make_parallel_group(std::move(op), timer.async_wait(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

// The operation's arguments out of the group's (order, operation's...,
// timer's), or `code` when the timer came first.
template <class Value, class Done, std::size_t... I>
Value middle(Done&& done, std::index_sequence<I...>) {
  return Value(std::get<I + 1>(std::forward<Done>(done))...);
}
template <class Value, class Done>
Result<Value> outcome(Done&& done, std::string_view code) {
  if (std::get<0>(done)[0] == 1) return fail(std::string(code));
  constexpr std::size_t arguments = std::tuple_size_v<std::decay_t<Done>> - 2;
  return middle<Value>(std::forward<Done>(done), std::make_index_sequence<arguments>{});
}

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};
template <class Op>
concept Operation = !IsTask<Op>::value;

// `Wanted`, or by default the operation's own arguments.
template <class Wanted, class Op>
using Value =
    std::conditional_t<std::is_void_v<Wanted>,
                       typename Completion<asio::completion_signature_of_t<Op>>::type, Wanted>;

// A task's result in a default-constructible holder, as a spawned task's
// completion needs one (Result<T> is not).
template <class T>
Task<std::optional<T>> held(Task<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

}  // namespace deadline_detail

// A deferred operation against the caller's timer.
template <class Value = void, deadline_detail::Operation Op>
Task<Result<deadline_detail::Value<Value, Op>>> within(Op op, asio::steady_timer& timer,
                                                       std::string_view code) {
  co_return deadline_detail::outcome<deadline_detail::Value<Value, Op>>(
      co_await deadline_detail::race(std::move(op), timer), code);
}

// A deferred operation against a timer of its own (one coroutine, as the
// socket reads and writes of the relay path use it).
template <class Value = void, deadline_detail::Operation Op>
Task<Result<deadline_detail::Value<Value, Op>>> within(Op op, Limit limit, std::string_view code) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_return deadline_detail::outcome<deadline_detail::Value<Value, Op>>(
      co_await deadline_detail::race(std::move(op), timer), code);
}

// A task against the caller's timer (spawned, so that it can be raced as an
// operation).
template <class T>
Task<Result<T>> within(Task<T> task, asio::steady_timer& timer, std::string_view code) {
  auto ex = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<T>) {
    auto error = co_await within(asio::co_spawn(ex, std::move(task), asio::deferred), timer, code);
    if (!error) co_return error.take_error();
    if (*error) std::rethrow_exception(*error);
    co_return Result<void>{};
  } else {
    auto done = co_await within(
        asio::co_spawn(ex, deadline_detail::held(std::move(task)), asio::deferred), timer, code);
    if (!done) co_return done.take_error();
    auto& [error, value] = *done;
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

// A task against a timer of its own.
template <class T>
Task<Result<T>> within(Task<T> task, Limit limit, std::string_view code) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_return co_await within(std::move(task), timer, code);
}

}  // namespace core
