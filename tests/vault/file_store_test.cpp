// The file store's own promises: private modes, a directory that cannot be
// redirected, entries that survive an interrupted or failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/quiet.hpp"
#include "temp_dir.hpp"
#include "vault/file_store.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace vault_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using Step = vault::FileStore::Step;

// Runs FileStore against real directories, partly by direct calls and partly through the vault's
// free functions. A typical test opens a store under the fixture's temporary directory, installs
// it, saves something and then checks both the returned result and the files on disk. The same
// failure has two names, depending on the level: "STORE" from the store and "VAULT" from the vault
// above it. The installed store is shared by the whole process, so the fixture swaps in a memory
// store after each test.
mode_t mode_of(const std::string& path) {
  // Zeroed so that a failed lstat yields mode 0, which matches none of the modes expected below.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets two listings be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

class FileStoreTest : public testing::Test {
 protected:
  // Runs before tmp_ is destroyed, so the vault no longer holds a store on that directory by then.
  void TearDown() override { vault::install(std::make_shared<vault::MemoryStore>()); }
  // Turns a refused directory into a null pointer, so tests can check acceptance as a plain
  // condition; the error itself is dropped.
  std::shared_ptr<vault::FileStore> open(const std::string& dir) {
    auto opened = vault::FileStore::open(dir);
    return opened ? *opened : nullptr;
  }
  TempDir tmp_{"vault-files"};
};

TEST_F(FileStoreTest, PrivateModes) {
  const mode_t old_umask = ::umask(0);  // the modes must not depend on the caller's umask
  auto store = open(tmp_.sub("a/b/store"));
  ASSERT_TRUE(store);
  vault::install(store);
  // 3000 bytes is enough to be split into several chunks, so the mode check below covers more than
  // one chunk file.
  ASSERT_TRUE(succeeds(vault::save("obs", std::string(3000, 'p'))));
  ::umask(old_umask);

  EXPECT_EQ(mode_of(tmp_.sub("a/b/store")), 0700u);
  EXPECT_EQ(mode_of(tmp_.sub("a")), 0700u) << "created parents are private too";
  auto files = files_in(store->dir());
  EXPECT_GE(files.size(), 5u);  // master, header, chunks
  for (const auto& f : files) EXPECT_EQ(mode_of(store->dir() + "/" + f), 0600u) << f;
}

TEST_F(FileStoreTest, NarrowsModeOfOwnDirectory) {
  ::mkdir(tmp_.sub("wide").c_str(), 0755);
  ::chmod(tmp_.sub("wide").c_str(), 0755);
  // The directory was given 0755 by an explicit chmod, because the mode passed to mkdir is reduced
  // by the umask.
  ASSERT_TRUE(open(tmp_.sub("wide")));
  EXPECT_EQ(mode_of(tmp_.sub("wide")), 0700u);
}

TEST_F(FileStoreTest, RefusesRedirectedOrForeignDirectory) {
  ::mkdir(tmp_.sub("real").c_str(), 0700);
  ASSERT_EQ(::symlink(tmp_.sub("real").c_str(), tmp_.sub("link").c_str()), 0);
  EXPECT_FALSE(open(tmp_.sub("link"))) << "a symlinked directory was accepted";
  ASSERT_EQ(::symlink(tmp_.sub("nowhere").c_str(), tmp_.sub("dangling").c_str()), 0);
  EXPECT_FALSE(open(tmp_.sub("dangling")));
  EXPECT_FALSE(open("relative/dir"));
  // Only a privileged user can hand a directory to someone else (not even
  // root inside a user namespace); elsewhere this part cannot be set up.
  ::mkdir(tmp_.sub("foreign").c_str(), 0755);
  ::chmod(tmp_.sub("foreign").c_str(), 0755);
  if (::chown(tmp_.sub("foreign").c_str(), 4321, 4321) == 0) {
    EXPECT_FALSE(open(tmp_.sub("foreign"))) << "a directory owned by another user was accepted";
    // Ownership has to be checked before the mode is narrowed: a privileged process could
    // otherwise change the directory and only then refuse it.
    EXPECT_EQ(mode_of(tmp_.sub("foreign")), 0755u) << "another user's directory was changed";
  }
}

TEST_F(FileStoreTest, EntryThatIsNotAPlainFileIsAnError) {
  auto store = open(tmp_.sub("store"));
  ASSERT_TRUE(store);
  std::ofstream(tmp_.sub("outside")) << "planted";
  // "obs" encodes to itself as a file name, so the link sits exactly where the store looks for
  // that entry.
  ASSERT_EQ(::symlink(tmp_.sub("outside").c_str(), (store->dir() + "/obs").c_str()), 0);
  ::mkdir((store->dir() + "/local").c_str(), 0700);
  EXPECT_TRUE(fails_with(store->read("obs"), "STORE"));
  EXPECT_TRUE(fails_with(store->read("local"), "STORE"));
  vault::install(store);
  EXPECT_TRUE(fails_with(vault::get("obs"), "VAULT")) << "a symlinked entry must not read as EMPTY";
}

TEST_F(FileStoreTest, NamesStayInsideTheDirectory) {
  auto store = open(tmp_.sub("store"));
  ASSERT_TRUE(store);
  for (const char* name : {"../escape", "/etc/x", "..", ".", "a/b", ""})
    ASSERT_TRUE(succeeds(store->write(name, "v"))) << name;
  // Every name must have landed inside "store". For example, "../escape" is written as
  // "_2e_2e_2fescape", so no sibling file appears next to the directory.
  EXPECT_TRUE(files_in(tmp_.path()) == std::vector<std::string>{"store"});
  auto names = store->entry_names();
  // Byte order puts "." (0x2e) before "/" (0x2f), which gives the order of the expected list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", ".", "..", "../escape", "/etc/x", "a/b"}));
  // Each "A" is escaped to the three characters "_41", so 200 of them need a 600-character file
  // name, beyond the usual limit of 255.
  EXPECT_TRUE(fails_with(store->write(std::string(200, 'A'), "v"), "STORE"))
      << "over-long file name";
  // Removing an absent entry counts as success, so callers need not check for it first.
  EXPECT_TRUE(succeeds(store->remove("never-written")));
}

TEST_F(FileStoreTest, CrashBeforeRenameKeepsOldValue) {
  auto store = open(tmp_.sub("store"));
  ASSERT_TRUE(store);
  vault::install(store);
  ASSERT_TRUE(succeeds(vault::save("obs", "old value")));

  // The child dies at the worst moment: new data written and synced, not yet renamed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so only the child's copy of the store has the hook. _exit skips
    // destructors, so the child cannot clean up the parent's temporary directory, and status 3
    // tells this exit from the 0 of a save that returned.
    store->set_fault_hook([](Step step) {
      if (step == Step::before_rename) ::_exit(3);
      return false;
    });
    (void)vault::save("obs", "new value");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3)
      << "the write never reached the rename";

  bool leftover = false;
  // rfind with position 0 is a prefix test. An entry's file cannot match it, because a leading "."
  // in an entry name is escaped to "_2e".
  for (const auto& f : files_in(store->dir())) leftover = leftover || f.rfind(".tmp-", 0) == 0;
  EXPECT_TRUE(leftover) << "the crash left no temporary file, so it happened elsewhere";
  EXPECT_TRUE(reads(vault::get("obs"), "old value"));
  // The leftover temporary file must not block later writes to the same entry.
  ASSERT_TRUE(succeeds(vault::save("obs", "after the crash")));
  EXPECT_TRUE(reads(vault::get("obs"), "after the crash"));
}

TEST_F(FileStoreTest, FailedWriteLeavesNothingBehind) {
  auto store = open(tmp_.sub("store"));
  ASSERT_TRUE(store);
  vault::install(store);
  ASSERT_TRUE(succeeds(vault::save("obs", "old value")));
  const auto before = files_in(store->dir());
  // Covers a failure just after the temporary file is opened and one just before it would replace
  // the entry.
  for (Step failing : {Step::temp_opened, Step::before_rename}) {
    // Returning true makes the write fail at that step while the process lives on, so here the
    // store must remove its own temporary file, unlike in the crash test.
    store->set_fault_hook([failing](Step step) { return step == failing; });
    EXPECT_TRUE(fails_with(vault::save("obs", "new value"), "VAULT"));
    store->set_fault_hook(nullptr);
    EXPECT_EQ(files_in(store->dir()), before) << "a failed write left a file";
    EXPECT_TRUE(reads(vault::get("obs"), "old value"));
  }
}

TEST_F(FileStoreTest, DefaultDirectory) {
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
  const std::string restore = saved_data ? saved_data : "";
  const std::string home = std::getenv("HOME");

  ::setenv("XDG_DATA_HOME", "/data/home/", 1);
  // The trailing slash of the variable must not produce a double slash in the path.
  EXPECT_EQ(vault::FileStore::default_dir().value(), "/data/home/com.relaydeck.studio");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);  // relative values are invalid and ignored
  EXPECT_EQ(vault::FileStore::default_dir().value(), home + "/.local/share/com.relaydeck.studio");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(vault::FileStore::default_dir().value(), home + "/.local/share/com.relaydeck.studio");
  ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
}

// The test binary has no session bus (see IsolatedHome), like a bare session.
TEST_F(FileStoreTest, DefaultStoreWithoutSessionBusIsFileStore) {
  const std::string expected = std::string(std::getenv("XDG_DATA_HOME")) + "/com.relaydeck.studio";
  // Three ways to have no bus: the variable unset, a well-formed address with no socket behind it,
  // and text that is no address.
  for (const char* address : {"", "unix:path=/nonexistent/bus", "not-an-address"}) {
    if (*address)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto store = vault::open_default_store();
    ASSERT_TRUE(store) << address;
    auto* files = dynamic_cast<vault::FileStore*>(store->get());
    ASSERT_TRUE(files) << address;
    EXPECT_EQ(files->dir(), expected);
    EXPECT_EQ(mode_of(expected), 0700u);
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // Without an installed store the vault opens the default one itself.
  vault::install(nullptr);
  // "EMPTY" rather than "VAULT" shows that a store was opened and simply lacks the entry.
  EXPECT_TRUE(fails_with(vault::get("never-saved"), "EMPTY"));
  ASSERT_TRUE(succeeds(vault::save("default-store", "value")));
  EXPECT_TRUE(reads(vault::get("default-store"), "value"));
  // The name holds only lowercase letters and "-", so its file keeps the same spelling.
  EXPECT_TRUE(fs::exists(expected + "/default-store"));
  EXPECT_TRUE(fs::exists(expected + "/master"));
}

}  // namespace
}  // namespace vault_test
