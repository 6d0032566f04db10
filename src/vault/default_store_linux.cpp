// The Linux choice of backend. It is made once per process (by the vault on
// first use) and only on the session's shape, never on an operation's
// failure: a Secret Service that exists but fails stays the store.
#include "vault/file_store.hpp"
#include "vault/secret_service_store.hpp"
#include "vault/vault.hpp"

namespace vault {

core::Result<std::shared_ptr<Store>> open_default_store() {
  auto present = SecretServiceStore::present();
  if (!present) return core::fail("VAULT");
  if (*present) return std::shared_ptr<Store>(std::make_shared<SecretServiceStore>());
  auto dir = FileStore::default_dir();
  if (!dir) return core::fail("VAULT");
  auto files = FileStore::open(*dir);
  if (!files) return core::fail("VAULT");
  return std::shared_ptr<Store>(std::move(*files));
}

}  // namespace vault
