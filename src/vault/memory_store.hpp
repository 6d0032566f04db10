// An in-memory store for tests, with counted fault injection: make the n-th
// read, write or remove from now fail, once.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "vault/store.hpp"

namespace vault {

class MemoryStore final : public Store {
 public:
  enum class Op { read, write, remove };

  core::Result<std::optional<std::string>> read(const std::string& entry) override;
  core::Status write(const std::string& entry, const std::string& value) override;
  core::Status remove(const std::string& entry) override;

  // The n-th call (1 = the next one) of op fails with "STORE" without effect.
  void fail_nth(Op op, int n);
  // Every call of op fails until cleared.
  void fail_all(Op op, bool on);
  int calls(Op op) const;
  std::vector<std::string> entry_names() const;

 private:
  bool should_fail(Op op);

  mutable std::mutex mutex_;  // the store itself stays safe under unlocked test access
  std::map<std::string, std::string> entries_;
  int countdown_[3] = {0, 0, 0};
  bool always_[3] = {false, false, false};
  int calls_[3] = {0, 0, 0};
};

}  // namespace vault
