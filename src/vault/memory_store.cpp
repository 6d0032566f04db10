/*
 * Keeps entries in a map and can make chosen operations fail. Each read, write and remove takes
 * the mutex and asks should_fail() before touching the map, so an injected failure changes no
 * entry.
 */
#include "vault/memory_store.hpp"

namespace vault {

// The caller must hold mutex_. With a countdown of 2, the first call lowers it to 1 and passes,
// the second reaches 0 and fails, and later ones pass. While fail_all is on, the countdown stands
// still.
bool MemoryStore::should_fail(Op op) {
  auto i = static_cast<int>(op);
  ++calls_[i];
  if (always_[i]) return true;
  if (countdown_[i] > 0 && --countdown_[i] == 0) return true;
  return false;
}

core::Result<std::optional<std::string>> MemoryStore::read(const std::string& entry) {
  std::lock_guard lock(mutex_);
  if (should_fail(Op::read)) return core::fail("STORE");
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

core::Status MemoryStore::write(const std::string& entry, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (should_fail(Op::write)) return core::fail("STORE");
  entries_[entry] = value;
  return {};
}

core::Status MemoryStore::remove(const std::string& entry) {
  std::lock_guard lock(mutex_);
  if (should_fail(Op::remove)) return core::fail("STORE");
  entries_.erase(entry);
  return {};
}

// Replaces any earlier countdown for op; 0 or less disarms it.
void MemoryStore::fail_nth(Op op, int n) {
  std::lock_guard lock(mutex_);
  countdown_[static_cast<int>(op)] = n;
}

void MemoryStore::fail_all(Op op, bool on) {
  std::lock_guard lock(mutex_);
  always_[static_cast<int>(op)] = on;
}

int MemoryStore::calls(Op op) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<int>(op)];
}

std::vector<std::string> MemoryStore::entry_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, value] : entries_) names.push_back(name);
  return names;
}

}  // namespace vault
