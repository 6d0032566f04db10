// A stand-in for the desktop portal's OpenURI on a private session bus: it
// owns org.freedesktop.portal.Desktop there, takes OpenURI(s parent_window,
// s uri, a{sv} options) calls on /org/freedesktop/portal/desktop, records
// each address and answers as the portal does: the request's handle (built
// from the caller's name and its handle_token), then that request's Response
// signal; or the portal's own refusal of the call. Its D-Bus work runs on a
// GLib main context of its own thread.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace accounts_test {

class FakePortal {
 public:
  // Connects to the bus at `address` and takes the portal's name; throws when it cannot.
  explicit FakePortal(const std::string& address);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Answers every later call with org.freedesktop.portal.Error.NotAllowed.
  void refuse() { refuse_ = true; }
  // The Response of later requests (0 opened, 1 cancelled, 2 failed; -1: none is sent).
  void respond_with(int response) { response_ = response; }
  std::vector<std::string> uris();
  bool wait_for_uris(std::size_t n, std::chrono::milliseconds limit);

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> uris_;
  std::atomic<bool> refuse_{false};
  std::atomic<int> response_{0};
};

}  // namespace accounts_test
