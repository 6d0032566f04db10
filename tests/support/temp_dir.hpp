// A private directory under the build tree (so no clean-up of /tmp by
// someone else pulls it away mid-run), removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

class TempDir {
 public:
  explicit TempDir(const std::string& label)
      : TempDir(std::filesystem::path(RELAYDECK_BINARY_DIR) / "test-tmp", label) {}
  // Under `base` instead, where a path must stay short (a Unix socket's name
  // has to fit in sun_path).
  TempDir(const std::filesystem::path& base, const std::string& label) {
    std::filesystem::create_directories(base);
#if defined(_WIN32)
    // No mkdtemp: a name from the clock and a counter, created exclusively.
    static unsigned serial = 0;
    for (;;) {
      auto candidate = base / (label + "-" + std::to_string(std::rand()) + std::to_string(++serial));
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        break;
      }
    }
#else
    std::string tmpl = (base / (label + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    // Tests chmod inside; make the top removable again first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // `name` inside, as text for the C calls.
  std::string sub(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
