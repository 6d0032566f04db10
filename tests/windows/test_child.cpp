// The child the Windows child-process tests start:
//   win_test_child echo            copies standard input to standard output
//   win_test_child args A B ...    prints each argument on a line of its own
//   win_test_child exit N          exits with code N
//   win_test_child stderr TEXT     writes TEXT to standard error, "out" to standard output
//   win_test_child sleep           waits (until killed)
//   win_test_child grandchild      starts "win_test_child sleep" itself, prints its
//                                  process id and waits
//   win_test_child crash           takes the program's protections, then crashes
//   win_test_child orphan          starts "win_test_child sleep" through
//                                  core::ChildProcess, prints its process id and
//                                  leaves at once, running no destructor
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/io_context.hpp>

#include "app/process_hardening.hpp"
#include "core/child_process.hpp"

int main(int argc, char** argv) {
  // Bytes as they are: no CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "crash") {
    app::harden_process();
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
  }
  if (mode == "orphan") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    boost::asio::io_context io;
    auto child = core::ChildProcess::spawn(io.get_executor(), self, {"sleep"});
    if (!child) return 3;
    std::printf("%ld\n", (*child)->pid());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (mode == "echo") {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
    return 0;
  }
  if (mode == "args") {
    for (int k = 2; k < argc; ++k) std::printf("%s\n", argv[k]);
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "stderr" && argc > 2) {
    std::fprintf(stderr, "%s", argv[2]);
    std::printf("out");
    return 0;
  }
  if (mode == "sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == "grandchild") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
      return 3;
    std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
  }
  return 2;
}
