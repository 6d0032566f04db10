/*
 * Keeps a process-wide pointer that CurrentContext swaps in and restores on destruction, so nested
 * scopes must end in reverse order.
 */
#include "core/context.hpp"

#include <atomic>

namespace core {

namespace {
std::atomic<Context*> made_current{nullptr};
}

Context& current() {
  if (Context* context = made_current.load(std::memory_order_acquire)) return *context;
  // Fallback built on the first call that finds no context set.
  static Context first_use;
  return first_use;
}

CurrentContext::CurrentContext(Context& context) : previous_(made_current.exchange(&context)) {}

CurrentContext::~CurrentContext() {
  made_current.store(previous_);
}

void set(const std::string& key, Json value) {
  current().STATE.set(key, std::move(value));
}

Json status() {
  return current().STATE.snapshot();
}

}  // namespace core
