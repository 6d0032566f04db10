// A private file store for sessions without a Secret Service: one directory
// (mode 0700, owned by us, not a symlink), one file per entry (mode 0600).
// It protects the entries only by file permissions. A write goes to a
// temporary file in the same directory, is fsync'ed, renamed over the entry
// and the directory fsync'ed, so a crash or a full disk never leaves a
// half-written entry and never loses the previous value.
//
// Entry names map to file names by keeping [a-z0-9-] and writing every other
// byte as "_" and two lowercase hex digits ("" becomes "_"), so no name can
// leave the directory or collide with the temporary files (".tmp-...").
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "vault/store.hpp"

namespace vault {

class FileStore final : public Store {
 public:
  // Points where a write can be made to fail (tests only).
  enum class Step { temp_opened, before_rename };

  // Opens the directory, creating it and its missing parents with mode 0700.
  static core::Result<std::shared_ptr<FileStore>> open(const std::string& dir);
  // $XDG_DATA_HOME/com.relaydeck.studio, else ~/.local/share/com.relaydeck.studio.
  static core::Result<std::string> default_dir();

  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  core::Result<std::optional<std::string>> read(const std::string& entry) override;
  core::Status write(const std::string& entry, const std::string& value) override;
  core::Status remove(const std::string& entry) override;

  std::vector<std::string> entry_names() const;
  const std::string& dir() const { return dir_; }

  // Returning true makes the write fail at that step, as a real error would.
  void set_fault_hook(std::function<bool(Step)> hook) { hook_ = std::move(hook); }

  static std::string file_name(const std::string& entry);
  static std::optional<std::string> entry_name(const std::string& file);

 private:
  FileStore(std::string dir, int fd) : dir_(std::move(dir)), dir_fd_(fd) {}
  bool fault(Step step) const { return hook_ && hook_(step); }

  std::string dir_;
  int dir_fd_;
  std::function<bool(Step)> hook_;
};

}  // namespace vault
