// Reading members of OBS's messages without trusting their shape.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace obs_client {

// The member at a path of object keys, or null when any step is missing or
// is not an object.
inline const nlohmann::json* find(const nlohmann::json& j, std::initializer_list<const char*> keys) {
  const nlohmann::json* at = &j;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

inline const std::string* string_at(const nlohmann::json* j) {
  return j && j->is_string() ? j->get_ptr<const std::string*>() : nullptr;
}

// A copy of the member, null when absent.
inline nlohmann::json copy_at(const nlohmann::json& j, std::initializer_list<const char*> keys) {
  const nlohmann::json* at = find(j, keys);
  return at ? *at : nlohmann::json(nullptr);
}

// The member moved out of `j` (which is left holding null there), null when
// absent: a response's data leaves its message without a copy.
inline nlohmann::json take_at(nlohmann::json& j, std::initializer_list<const char*> keys) {
  const nlohmann::json* at = find(j, keys);
  return at ? std::move(*const_cast<nlohmann::json*>(at)) : nlohmann::json(nullptr);
}

// True only for the JSON boolean at the path being exactly `value`.
inline bool boolean_is(const nlohmann::json& j, std::initializer_list<const char*> keys, bool value) {
  const nlohmann::json* at = find(j, keys);
  return at && at->is_boolean() && at->get<bool>() == value;
}

}  // namespace obs_client
