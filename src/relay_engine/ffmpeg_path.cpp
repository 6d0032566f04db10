/*
 * Resolves the running binary through the operating system and swaps in the FFmpeg file name,
 * without checking that such a file exists.
 */
#include "relay_engine/ffmpeg_path.hpp"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace relay_engine {

core::Result<std::filesystem::path> own_executable() {
#if defined(_WIN32)
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A path that does not fit is cut and returns the full buffer size, so n == 32768 means
  // truncation, not success.
  if (n == 0 || n >= buf.size()) return core::fail("EXE");
  buf.resize(n);
  return std::filesystem::path(buf);
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty() || !p.is_absolute()) return core::fail("EXE");
  return p;
#endif
}

core::Result<std::filesystem::path> ffmpeg_path() {
  auto exe = own_executable();
  if (!exe) return exe.take_error();
#if defined(_WIN32)
  return exe->parent_path() / "ffmpeg.exe";
#else
  return exe->parent_path() / "ffmpeg";
#endif
}

}  // namespace relay_engine
