#include "shell/sending.hpp"

#include <cstdint>

namespace shell {

namespace {

constexpr std::int64_t kStaleAfterMs = 3500;

bool is_true(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

unsigned sending_outputs(const nlohmann::json& snapshot) {
  if (!snapshot.is_object() || !is_true(snapshot, "armed") || !is_true(snapshot, "input")) return 0;
  auto ports = snapshot.find("ports");
  if (ports == snapshot.end() || !ports->is_object()) return 0;
  auto now = snapshot.find("now");
  unsigned n = 0;
  for (const auto& [name, port] : ports->items()) {
    if (!port.is_object() || port.value("state", "") != "En directo") continue;
    auto at = port.find("at");
    if (at != port.end() && at->is_number() && now != snapshot.end() && now->is_number() &&
        now->get<double>() - at->get<double>() > kStaleAfterMs)
      continue;
    ++n;
  }
  return n;
}

}  // namespace shell
