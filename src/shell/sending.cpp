/*
 * Counts live ports in one pass, giving zero unless the snapshot is an object with both flags true
 * and a port table.
 */
#include "shell/sending.hpp"

#include "core/status.hpp"

namespace shell {

unsigned sending_outputs(const nlohmann::json& snapshot) {
  if (!snapshot.is_object() || !core::is_true(snapshot, "armed") ||
      !core::is_true(snapshot, "input"))
    return 0;
  auto ports = snapshot.find("ports");
  if (ports == snapshot.end() || !ports->is_object()) return 0;
  unsigned n = 0;
  // A port that is not an object, or has no state, is not counted.
  for (const auto& [name, port] : ports->items())
    if (port.is_object() && port.value("state", "") == "En directo") ++n;
  return n;
}

}  // namespace shell
