/*
 * Starts a virtual X server and a private message bus as child processes, then inspects and drives
 * the windows of that display over one Xlib connection. The constructor works in a fixed order:
 * the server, its display number read from its log, the bus, its address read the same way, and
 * last the connection that the window methods share. Window ids are not remembered between calls,
 * so a caller may hold one whose window has gone. Pixels pass from the server into a Screenshot,
 * which can count its colours or write itself as a PNG.
 */
#include "x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first line of a log file once it is complete (bounded wait).
std::string first_line(const fs::path& log, Child& child, const char* what) {
  // Up to 1000 rounds of 10 ms, so about ten seconds. The newline marks the line as complete: a
  // read that catches the first 9 of "99\n" finds none and tries again, where returning it would
  // name the wrong display.
  for (int i = 0; i < 1000; ++i) {
    const std::string text = read_text(log);
    const auto nl = text.find('\n');
    if (nl != std::string::npos) return text.substr(0, nl);
    if (!child.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(std::string(what) + " did not start: " + read_text(log));
}

std::string window_title(Display* x, Window w) {
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  const Atom net_name = XInternAtom(x, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The length of 1024 counts 32-bit units, so up to 4096 bytes are read. A property that is
  // absent or of another type yields no text, and the older WM_NAME is tried below.
  if (XGetWindowProperty(x, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    std::string title(reinterpret_cast<char*>(data), n);
    XFree(data);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(x, w, &name) && name) {
    std::string title = name;
    XFree(name);
    return title;
  }
  return {};
}

// Xlib's default handler exits the process on any protocol error (a window
// that went away between two requests), which would leave the servers behind.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

std::size_t Screenshot::distinct_colours() const {
  std::set<std::uint32_t> seen(pixels.begin(), pixels.end());
  return seen.size();
}

bool Screenshot::save_png(const fs::path& file) const {
  std::vector<guchar> rgb;
  rgb.reserve(pixels.size() * 3);
  for (auto p : pixels) {
    // The casts keep the low eight bits: 0x112233 shifted by 16 gives 0x11, and shifted by 8 gives
    // 0x1122, which is cut to 0x22.
    rgb.push_back(static_cast<guchar>(p >> 16));
    rgb.push_back(static_cast<guchar>(p >> 8));
    rgb.push_back(static_cast<guchar>(p));
  }
  // The pixbuf borrows the buffer and gets no function to free it, so rgb has to outlive the
  // image. Rows are packed, hence a stride of exactly three bytes per pixel.
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                              height, width * 3, nullptr, nullptr);
  const bool ok = gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  return ok;
}

XSession::XSession(const fs::path& dir) {
  fs::create_directories(dir);
  // -displayfd picks a free display and writes its number on standard output.
  xvfb_ = Child(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
      (dir / "xvfb.log").string());
  display_ = ":" + first_line(dir / "xvfb.log", xvfb_, "Xvfb");

  // A bus with no service directories: nothing gets activated behind the test.
  const fs::path config = dir / "session.conf";
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir="
      << dir.string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
  // With --nofork the daemon stays the process that Child started, so bus_.stop() reaches it.
  bus_ = Child({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
               (dir / "bus.log").string());
  bus_address_ = first_line(dir / "bus.log", bus_, "dbus-daemon");

  // The handler applies to the whole process. With it in place, a request on a vanished window
  // shows up as a zero or null result that the methods below check.
  XSetErrorHandler(&ignore_x_errors);
  x_ = XOpenDisplay(display_.c_str());
  if (!x_) throw std::runtime_error("cannot open " + display_);
}

XSession::~XSession() {
  // The connection closes while its server still runs: Xlib treats a lost server as fatal and
  // would end the test process.
  if (x_) XCloseDisplay(x_);
  bus_.stop();
  xvfb_.stop();
}

std::vector<TopLevel> XSession::top_levels() {
  std::vector<TopLevel> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    // A window can vanish after the tree was read; it is then skipped like an unmapped or
    // input-only one.
    if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable ||
        a.c_class != InputOutput)
      continue;
    found.push_back({children[i], window_title(x_, children[i]), a.width, a.height});
  }
  if (children) XFree(children);
  return found;
}

std::optional<Screenshot> XSession::screenshot(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x_, window, &a)) return std::nullopt;
  // The server refuses this for a window that is not viewable or reaches past the screen, and the
  // result is then null.
  XImage* image = XGetImage(x_, window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Screenshot shot{a.width, a.height, {}};
  shot.pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
  // Pixel (x, y) ends up at index y * width + x: with a width of 4, (1, 2) is at 9.
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
  XDestroyImage(image);
  return shot;
}

void XSession::request_close(unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the message to the client that created the window. Closing is then
  // up to that client, so callers have to wait for the effect.
  XSendEvent(x_, window, False, NoEventMask, &e);
  XFlush(x_);
}

void XSession::focus(unsigned long window) {
  XRaiseWindow(x_, window);
  XSetInputFocus(x_, window, RevertToParent, CurrentTime);
  XSync(x_, False);
}

// Keys go to whichever window has the focus, so call focus first. All names are resolved before
// the first press, so an unknown one throws with no key held down. Releases run backwards:
// Control_L, q is pressed in that order, then q is let go before Control_L.
void XSession::press(const std::vector<std::string>& keys) {
  std::vector<unsigned> codes;
  for (const auto& k : keys) {
    const KeySym sym = XStringToKeysym(k.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x_, sym);
    if (code == 0) throw std::runtime_error("no key for " + k);
    codes.push_back(code);
  }
  for (unsigned c : codes) XTestFakeKeyEvent(x_, c, True, CurrentTime);
  for (auto c = codes.rbegin(); c != codes.rend(); ++c)
    XTestFakeKeyEvent(x_, *c, False, CurrentTime);
  XSync(x_, False);
}

void XSession::resize(unsigned long window, int width, int height) {
  XResizeWindow(x_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x_, False);
}

}  // namespace test_support
