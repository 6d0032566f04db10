// The Windows choice of backend: always the Credential Manager (every
// Windows session has one; the private file store is a Linux fallback).
#include "vault/credential_manager_store.hpp"
#include "vault/vault.hpp"

namespace vault {

core::Result<std::shared_ptr<Store>> open_default_store() {
  return std::shared_ptr<Store>(std::make_shared<CredentialManagerStore>());
}

}  // namespace vault
