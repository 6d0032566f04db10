/*
 * Stores each entry as one file in a directory that open() checks and then keeps open as dir_fd_.
 * Reads, writes and removals go through that descriptor, not the path, so they stay in the checked
 * directory even if the path later points elsewhere. file_name() turns an entry into its file name
 * and entry_name() reverses it, refusing spellings the first would not produce. A write builds a
 * temporary file and renames it into place.
 */
#include "vault/file_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/file_descriptor.hpp"
#include "vault/random.hpp"

namespace vault {
namespace {

constexpr size_t MAX_ENTRY_BYTES =
    1 << 20;  // far above any chunk; guards against a planted huge file
// Limit on the escaped name, not the entry: an escaped byte takes three characters, so 85 such
// bytes fit (255) and 86 do not.
constexpr size_t MAX_FILE_NAME = 255;
constexpr const char* TEMP_PREFIX = ".tmp-";
constexpr const char* HEX = "0123456789abcdef";

// Both directions of the name mapping depend on this set; changing it would make existing files
// unreachable under their entry names.
bool kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Uppercase digits give -1, since file_name() writes lowercase ones only.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using Fd = core::FileDescriptor;

// A write may take only part of the data, so the loop goes on from done. A signal retries; a
// return of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Creates each missing component with mode 0700, as XDG base directories are.
bool make_dirs(const std::string& path) {
  // Starts at 1 to step over the leading slash: "/a/b" creates "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Takes HOME only if it is absolute, then the password entry of the effective user; an empty
// result means neither gave an absolute path.
std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return pw.pw_dir;
  return {};
}

}  // namespace

std::string FileStore::file_name(const std::string& entry) {
  if (entry.empty()) return "_";
  std::string out;
  for (unsigned char c : entry) {
    if (kept(c)) {
      out += static_cast<char>(c);
    } else {
      // "A.b" becomes "_41_2eb". The underscore itself is escaped as "_5f", so a file named just
      // "_" can only mean the empty entry.
      out += '_';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::optional<std::string> FileStore::entry_name(const std::string& file) {
  if (file == "_") return std::string();
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(file[i]);
    if (kept(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // Two characters must follow the underscore; "_4" is refused.
    if (c != '_' || i + 2 >= file.size()) return std::nullopt;
    int hi = hex_value(file[i + 1]), lo = hex_value(file[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "_41" gives 4 << 4 | 1 = 0x41, "A". "_61" would give "a", which is written unescaped, and is
    // refused below.
    auto byte = static_cast<unsigned char>(hi << 4 | lo);
    if (kept(byte)) return std::nullopt;  // only the canonical spelling names an entry
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

core::Result<std::string> FileStore::default_dir() {
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else {
    std::string home = home_dir();
    if (home.empty()) return core::fail("STORE");
    base = home + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + SERVICE;
}

core::Result<std::shared_ptr<FileStore>> FileStore::open(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return core::fail("STORE");
  if (!make_dirs(dir)) return core::fail("STORE");
  // O_NOFOLLOW refuses a directory that was replaced by a symlink.
  Fd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.get() < 0) return core::fail("STORE");
  struct stat st;
  // The checks run on the open descriptor, so they hold for the very directory that is used
  // afterwards.
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return core::fail("STORE");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return core::fail("STORE");
  // release() passes the descriptor to the store, whose destructor closes it. The constructor is
  // private, so make_shared could not call it.
  return std::shared_ptr<FileStore>(new FileStore(dir, fd.release()));
}

FileStore::~FileStore() {
  ::close(dir_fd_);
}

core::Result<std::optional<std::string>> FileStore::read(const std::string& entry) {
  const std::string name = file_name(entry);
  if (name.size() > MAX_FILE_NAME) return core::fail("STORE");
  Fd fd{::openat(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core::fail("STORE");
  }
  struct stat st;
  // The size is checked again while reading, because the file may grow after fstat.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > MAX_ENTRY_BYTES)
    return core::fail("STORE");
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail("STORE");
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > MAX_ENTRY_BYTES) return core::fail("STORE");
  }
  return std::optional<std::string>(std::move(data));
}

core::Status FileStore::write(const std::string& entry, const std::string& value) {
  const std::string name = file_name(entry);
  if (name.size() > MAX_FILE_NAME || value.size() > MAX_ENTRY_BYTES) return core::fail("STORE");
  auto suffix = random_u64();
  if (!suffix) return core::fail("STORE");
  std::string temp = TEMP_PREFIX;
  // Writes 16 hex digits, highest four bits first.
  for (int shift = 60; shift >= 0; shift -= 4) temp += HEX[*suffix >> shift & 15];

  Fd fd{
      ::openat(dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (fd.get() < 0) return core::fail("STORE");
  // The data must reach the disk before the rename; otherwise a crash could leave the entry's name
  // on an incomplete file.
  bool ok = !fault(Step::temp_opened) && write_all(fd.get(), value) && ::fsync(fd.get()) == 0;
  // close() stands first so that it runs even after a failure, and its own error still counts.
  ok = ::close(fd.release()) == 0 && ok;
  // The rename replaces the old value in one step. If the directory fsync after it fails, the
  // caller gets an error although the new value is already in place.
  ok = ok && !fault(Step::before_rename) &&
       ::renameat(dir_fd_, temp.c_str(), dir_fd_, name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir_fd_, temp.c_str(), 0);
    return core::fail("STORE");
  }
  // Makes the rename itself durable; reported so a caller never assumes more than happened.
  if (::fsync(dir_fd_) != 0) return core::fail("STORE");
  return {};
}

core::Status FileStore::remove(const std::string& entry) {
  const std::string name = file_name(entry);
  if (name.size() > MAX_FILE_NAME) return core::fail("STORE");
  if (::unlinkat(dir_fd_, name.c_str(), 0) != 0 && errno != ENOENT) return core::fail("STORE");
  return {};
}

std::vector<std::string> FileStore::entry_names() const {
  std::vector<std::string> names;
  // closedir() closes the descriptor it was given, so the listing opens its own and leaves dir_fd_
  // alone.
  int fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  while (auto* ent = ::readdir(d)) {
    std::string file = ent->d_name;
    // Skips ".", ".." and temporary files left by an interrupted write.
    if (file.empty() || file[0] == '.') continue;
    if (auto entry = entry_name(file)) names.push_back(*entry);
  }
  ::closedir(d);
  return names;
}

}  // namespace vault
