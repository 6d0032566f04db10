// Prints one vault record from the Credential Manager (for the Windows
// drivers' checks once relaydeck.exe has ended); exit 1 when unreadable.
//   win_vault_read RECORD
#include <cstdio>
#include <memory>

#include "vault/credential_manager_store.hpp"
#include "vault/vault.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vault::install(std::make_shared<vault::CredentialManagerStore>());
  auto value = vault::get(argv[1]);
  if (!value) return 1;
  std::fwrite(value->data(), 1, value->size(), stdout);
  return 0;
}
