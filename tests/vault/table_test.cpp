// The vault table over the in-memory and the file store.
#include "support/isolated_home.hpp"
#include "vault_table.hpp"

namespace vault_test {

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, VaultTable, MemoryBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(File, VaultTable, FileBackend);

}  // namespace vault_test

// Nothing in this binary may reach the user's home, keyring or session bus.
static auto* const ISOLATED = testing::AddGlobalTestEnvironment(new vault_test::IsolatedHome);
