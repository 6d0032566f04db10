// The state the modules share: the status document and the coordination
// objects of the broadcast. The application's entry builds one and hands it to
// what it starts; each test builds its own.
#pragma once

#include "core/command_types.hpp"
#include "core/permit.hpp"
#include "core/session.hpp"
#include "core/status.hpp"
#include "core/watch.hpp"

namespace core {

struct Context {
  // The status document the panel reads.
  StatusDocument STATE;
  // The current mode byte of each destination 0 to 7, watched by the workers.
  Watch<Modes> PLAN{Modes{}};
  // Held by an operation that changes what is sent to the platforms.
  OnePermit CHANGE;
  // The broadcast session record, with its sticky broken flag.
  SessionCell SESSION;
};

}  // namespace core
