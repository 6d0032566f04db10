// Which destinations have a stored server and key, for the panel: the status
// key `stored`, an array of eight booleans by destination index. Nothing of
// the records themselves (no URL, no key) ever reaches the document.
#pragma once

#include "core/status.hpp"

namespace platforms {

// Reads every destination record once (after the vault opened) and sets
// `stored`; a record that cannot be read counts as not stored.
void publish_stored(core::StatusDocument& state);

// Marks destination `index` (0 to 7) as stored after a successful save.
void note_stored(core::StatusDocument& state, unsigned index);

}  // namespace platforms
