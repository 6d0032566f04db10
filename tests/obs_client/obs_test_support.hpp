// Helpers shared by the OBS tests: running a coroutine to completion, a fresh
// in-memory vault, and access to a test's own status document.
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

#include <boost/asio/io_context.hpp>

#include "core/runtime.hpp"
#include "core/status.hpp"
#include "eventually.hpp"
#include "run_task.hpp"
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
template <class T>
T run(core::Task<T> task) {
  return test_support::run(test_context(), std::move(task));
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

inline core::Json key(core::StatusDocument& state, const char* name) {
  return state.edit(
      [name](const core::Json& doc) { return doc.contains(name) ? doc[name] : core::Json(); });
}
inline bool has_key(core::StatusDocument& state, const char* name) {
  return state.edit([name](const core::Json& doc) { return doc.contains(name); });
}
inline void erase_keys(core::StatusDocument& state, std::initializer_list<const char*> names) {
  state.edit([&](core::Json& doc) {
    for (const char* n : names) doc.erase(n);
  });
}

using test_support::eventually;

}  // namespace obs_test
