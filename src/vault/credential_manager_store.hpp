// Entries in the Windows Credential Manager: one generic credential per
// entry, its target name "com.relaydeck.studio/" + the entry name, its blob
// the entry's text (UTF-8), persisted for this user on this machine
// (CRED_PERSIST_LOCAL_MACHINE: it survives a log-off and a restart, and is
// not copied to other machines by a roaming profile).
//
// Windows refuses blobs over 2560 bytes; the vault's chunks stay far below.
// This store refuses longer values itself, so a store that would accept them
// (wine's) behaves the same.
#pragma once

#include <cstddef>
#include <vector>

#include "vault/store.hpp"

namespace vault {

class CredentialManagerStore final : public Store {
 public:
  static constexpr std::size_t kMaxBlob = 2560;  // CRED_MAX_CREDENTIAL_BLOB_SIZE

  core::Result<std::optional<std::string>> read(const std::string& entry) override;
  core::Status write(const std::string& entry, const std::string& value) override;
  core::Status remove(const std::string& entry) override;

  std::vector<std::string> entry_names() const;
  // Removes every entry of this service (tests start from a clean store).
  core::Status remove_all();
};

}  // namespace vault
