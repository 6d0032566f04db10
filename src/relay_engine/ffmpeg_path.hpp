// FFmpeg is looked up only beside the running executable, never on the
// search path: "ffmpeg" on Linux, "ffmpeg.exe" on Windows.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace relay_engine {

// The running program's own executable. Error "EXE" when it cannot be determined.
core::Result<std::filesystem::path> own_executable();

// own_executable() with its file name replaced by the FFmpeg program name.
core::Result<std::filesystem::path> ffmpeg_path();

}  // namespace relay_engine
