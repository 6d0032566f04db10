// A private desktop session for window tests: an Xvfb server on a free
// display and a D-Bus session bus of its own (no services to activate, so the
// application's credential store stays the file store), both ended by the
// destructor. Plus what a window manager would do with a client's window:
// find it, measure it, photograph it, ask it to close.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace test_support {

struct TopLevel {
  unsigned long id = 0;
  std::string title;
  int width = 0;
  int height = 0;
};

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
  std::size_t distinct_colours() const;
  bool save_png(const std::filesystem::path& file) const;
};

class XSession {
 public:
  // Starts both servers, logging into `dir`; throws when either does not come up.
  explicit XSession(const std::filesystem::path& dir);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const { return display_; }          // ":N"
  const std::string& bus_address() const { return bus_address_; }  // for DBUS_SESSION_BUS_ADDRESS

  // The mapped top-level windows (direct children of the root that are viewable).
  std::vector<TopLevel> top_levels();
  std::optional<Screenshot> screenshot(unsigned long window);
  // The window manager's close request: WM_PROTOCOLS / WM_DELETE_WINDOW.
  void request_close(unsigned long window);
  // What a window manager does when the user drags the window's edge.
  void resize(unsigned long window, int width, int height);

 private:
  Child xvfb_;
  Child bus_;
  std::string display_;
  std::string bus_address_;
  Display* x_ = nullptr;
};

}  // namespace test_support
