// The status document: one JSON object per application context that every
// subsystem writes its own keys into and the panel reads through `status`.
//
// Writers replace top-level keys with `set`, or lock the document with `edit`
// for nested changes. The lock is held only for copies and short edits: the
// function given to `edit` must not suspend, wait or do I/O, and must not take
// any other lock (SESSION may be held while STATE is taken, never the reverse).
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace core {

using Json = nlohmann::json;

class StatusDocument {
 public:
  // Starts with armed/obs/rtmp false and an empty ports object.
  StatusDocument();

  // Inserts or replaces one top-level key.
  void set(const std::string& key, Json value);

  // Deep copy of the document plus `now` and `stalled`.
  Json snapshot() const;

  template <class F>
  decltype(auto) edit(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(doc_);
  }

 private:
  mutable std::mutex mutex_;
  Json doc_;
};

// The stall rule applied to a copy of the document at time `now`.
bool stalled(const Json& doc, std::uint64_t now);

// True only for the JSON boolean true (absent keys and other types count as unset).
inline bool is_true(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace core
