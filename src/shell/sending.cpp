#include "shell/sending.hpp"

namespace shell {

namespace {

bool is_true(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

unsigned sending_outputs(const nlohmann::json& snapshot) {
  if (!snapshot.is_object() || !is_true(snapshot, "armed") || !is_true(snapshot, "input")) return 0;
  auto ports = snapshot.find("ports");
  if (ports == snapshot.end() || !ports->is_object()) return 0;
  unsigned n = 0;
  for (const auto& [name, port] : ports->items())
    if (port.is_object() && port.value("state", "") == "En directo") ++n;
  return n;
}

}  // namespace shell
