/*
 * Fills the status document's `stored` flags from the saved records, or marks a single one.
 */
#include "platforms/stored.hpp"

#include "platforms/destination.hpp"
#include "platforms/destinations.hpp"

namespace platforms {

namespace {

core::Json& stored_flags(core::Json& doc) {
  auto& flags = doc["stored"];
  // A value of the wrong size is dropped whole, so the loop starts again from all false.
  if (!flags.is_array() || flags.size() != kDestinations) flags = core::Json::array();
  while (flags.size() < kDestinations) flags.push_back(false);
  return flags;
}

}  // namespace

void publish_stored(core::StatusDocument& state) {
  core::Json flags = core::Json::array();
  for (unsigned i = 0; i < kDestinations; ++i) flags.push_back(static_cast<bool>(load(i)));
  state.set("stored", std::move(flags));
}

void note_stored(core::StatusDocument& state, unsigned index) {
  // An index past the end changes nothing.
  if (index >= kDestinations) return;
  state.edit([index](core::Json& doc) { stored_flags(doc)[index] = true; });
}

}  // namespace platforms
