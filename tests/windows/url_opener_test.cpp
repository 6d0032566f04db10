// The Windows URL opener hands web addresses to the shell and nothing else:
// ShellExecuteW would also start a program or open a file from its path.
// (No address is really opened here: under wine that would reach the host's
// browser.)
#include <gtest/gtest.h>

#include "platforms/url_opener.hpp"
#include "run_task.hpp"

namespace {

TEST(WindowsUrlOpener, OnlyWebAddressesAreHandedOver) {
  for (const char* url :
       {"C:\\Windows\\System32\\calc.exe", "calc.exe", "file:///C:/Windows/win.ini",
        "javascript:alert(1)", "\\\\server\\share\\x.exe", "https://a b", "https://", "",
        "ms-settings:privacy", "https://example.com/\"x"}) {
    SCOPED_TRACE(url);
    const auto opened = test_support::run(platforms::open_url(url));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "BROWSER");
  }
}

}  // namespace
