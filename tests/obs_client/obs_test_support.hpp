// Helpers shared by the OBS tests: running a coroutine to completion, a fresh
// in-memory vault, and status-document access.
//
// The OBS password of these tests is compared without ever being printed:
// assertions on it use EXPECT_TRUE(a == b), never EXPECT_EQ.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/current.hpp"
#include "core/runtime.hpp"
#include "core/status.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace obs_test {

inline constexpr const char* kPassword = "correct horse 7";
inline constexpr const char* kLocalKey = "0123456789abcdef0123456789abcdef";

// The context test coroutines run on; it outlives whatever they return
// (a connection must not outlive its context).
inline boost::asio::io_context& test_context() {
  static boost::asio::io_context io;
  return io;
}

// Runs one coroutine on the test context until it finishes.
inline void run(core::Task<void> task) {
  auto& io = test_context();
  io.restart();
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

template <class T>
T run(core::Task<T> task) {
  std::optional<T> out;
  run([](core::Task<T> t, std::optional<T>& into) -> core::Task<void> { into.emplace(co_await std::move(t)); }(
      std::move(task), out));
  return std::move(*out);
}

// A fresh in-memory credential store behind the vault; returned for
// inspection and fault injection.
inline std::shared_ptr<vault::MemoryStore> fresh_vault() {
  auto store = std::make_shared<vault::MemoryStore>();
  vault::install(store);
  return store;
}

inline void store_password(const std::string& password = kPassword) { (void)vault::save("obs", password); }
inline void store_local_key(const std::string& key = kLocalKey) { (void)vault::save("local", key); }

inline core::Json key(const char* name) {
  return STATE.edit([name](const core::Json& doc) { return doc.contains(name) ? doc[name] : core::Json(); });
}
inline bool has_key(const char* name) {
  return STATE.edit([name](const core::Json& doc) { return doc.contains(name); });
}
inline void erase_keys(std::initializer_list<const char*> names) {
  STATE.edit([&](core::Json& doc) {
    for (const char* n : names) doc.erase(n);
  });
}

// Polls `done` every 10 ms until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace obs_test
