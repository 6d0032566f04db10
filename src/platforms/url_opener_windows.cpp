// Windows: the address goes to the user's default browser through
// ShellExecuteW's "open" verb, never through a command line. Only web
// addresses (http, https) are handed over: ShellExecuteW would also start a
// program or open a file given its path, which no caller ever means to do.
// The call returns once the shell has handed the address on, well within
// kOpenerLimit; it runs on the calling runtime thread.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <string_view>

#include "platforms/url_opener.hpp"

namespace platforms {

namespace {

bool web_address(const std::string& url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (std::size_t k = 0; k < scheme.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(url[k])) != scheme[k]) return false;
    return true;
  };
  // Spaces, quotes and the other characters an address carries only
  // percent-encoded (RFC 3986) are refused, not passed on.
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return starts("https://") || starts("http://");
}

std::wstring widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(),
                      n);
  return w;
}

}  // namespace

// Every Windows system has a shell to hand addresses to.
bool url_opener_present() { return true; }

core::Task<core::Status> open_url(std::string url) {
  if (!web_address(url)) co_return core::fail("BROWSER");
  const std::wstring address = widen(url);
  if (address.empty()) co_return core::fail("BROWSER");
  // The shell's handlers may use COM; each call brings and ends its own apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  if (result <= 32) co_return core::fail("BROWSER");
  co_return core::Status{};
}

}  // namespace platforms
