// The console's control handler and the hidden session window run on threads
// of their own; they post the stop to the shell's io_context. For a console
// close, a log-off or a shutdown, Windows ends the process as soon as the
// handler returns, so the handler waits (up to kShutdownWait) until the
// program has shut down as it does for SIGTERM.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "shell/stop_requests.hpp"

namespace shell {

namespace {

constexpr DWORD kShutdownWait =
    10000;  // ms; Windows allows about 5 s at log-off, the shell's limit

struct Requests {
  std::mutex mutex;
  boost::asio::io_context* io = nullptr;
  std::function<void()> stop;
  bool requested = false;
  HANDLE finished = nullptr;  // manual-reset event: the program has shut down
};

Requests& requests() {
  static Requests r;
  return r;
}

void request_stop() {
  auto& r = requests();
  std::lock_guard lock(r.mutex);
  if (r.requested || !r.io) return;
  r.requested = true;
  boost::asio::post(*r.io, r.stop);
}

void wait_for_shutdown() {
  HANDLE finished = nullptr;
  {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    finished = r.finished;
  }
  if (finished) WaitForSingleObject(finished, kShutdownWait);
}

BOOL WINAPI on_console_event(DWORD event) {
  request_stop();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) wait_for_shutdown();
  return TRUE;
}

LRESULT CALLBACK session_window(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // never holds up the user's log-off
    case WM_ENDSESSION:
      if (w) {
        request_stop();
        wait_for_shutdown();
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

struct StopRequests::Os {
  std::thread pump;
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> thread_id{0};
  std::atomic<bool> closing{false};
  std::atomic<bool> ended{false};
};

StopRequests::StopRequests(boost::asio::io_context& io, std::function<void()> stop)
    : os_(std::make_unique<Os>()) {
  {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    r.io = &io;
    r.stop = std::move(stop);
    r.requested = false;
    if (!r.finished)
      r.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
      ResetEvent(r.finished);
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
  // A hidden top-level window (message-only windows get no session
  // messages), made on its own thread: the start never waits for it.
  os_->pump = std::thread([os = os_.get()] {
    os->thread_id = GetCurrentThreadId();
    WNDCLASSW cls{};
    cls.lpfnWndProc = session_window;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"RelaydeckSessionWindow";
    RegisterClassW(&cls);
    HWND w = CreateWindowExW(0, cls.lpszClassName, L"VARNEK RELAYDECK", WS_OVERLAPPED, 0, 0, 0, 0,
                             nullptr, nullptr, cls.hInstance, nullptr);
    os->window = w;
    // No window station (a service, a wine without a display): the console
    // handler alone.
    if (w && !os->closing) {
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    } else if (w) {
      DestroyWindow(w);
    }
    os->ended = true;
  });
}

StopRequests::~StopRequests() {
  {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    r.io = nullptr;
    if (r.finished) SetEvent(r.finished);
  }
  SetConsoleCtrlHandler(on_console_event, FALSE);
  // The window thread ends its loop on WM_CLOSE (or on WM_QUIT before its
  // window exists). A thread the system keeps inside CreateWindowExW is not
  // waited for beyond the limit: the process is ending.
  os_->closing = true;
  for (int k = 0; k < 500 && !os_->ended; ++k) {
    if (HWND w = os_->window.load())
      PostMessageW(w, WM_CLOSE, 0, 0);
    else if (DWORD id = os_->thread_id.load())
      PostThreadMessageW(id, WM_QUIT, 0, 0);
    Sleep(10);
  }
  if (os_->ended)
    os_->pump.join();
  else
    os_->pump.detach();
}

}  // namespace shell
