#include "app/process_hardening.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace app {

#if defined(_WIN32)
namespace {

// A crash ends the process at once, before Windows Error Reporting could
// write a dump of its memory.
LONG WINAPI end_without_dump(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(),
                   info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

void harden_process() {
#if defined(__linux__)
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#elif defined(_WIN32)
  // No error dialog and no crash report holding the secrets in memory; DLLs
  // only from the system folders and the program's own, never the working
  // directory.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(end_without_dump);
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
#endif
}

}  // namespace app
