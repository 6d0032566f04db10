// The Windows window hosts the panel in WebView2, whose SDK is not among the
// packages this project builds from; until it is, the Windows program shows
// the panel in the user's browser through the loopback bridge (main.cpp), and
// no window is ever asked for (display_available() is false there).
#include <iostream>

#include "shell/shell.hpp"

namespace shell {

std::unique_ptr<Shell> make_window(core::Dispatcher&, WindowOptions) {
  std::cerr << "relaydeck: this Windows build has no window yet; the panel opens in the browser\n";
  return nullptr;
}

}  // namespace shell
