// The relay engine's FFmpeg children use the shared child-process handle.
#pragma once

#include "core/child_process.hpp"

namespace relay_engine {

using core::ChildProcess;

}  // namespace relay_engine
