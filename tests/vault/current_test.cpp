// Vault objects and the one made current: each keeps its own store, and the
// free functions act on the current one while it is made so.
#include <gtest/gtest.h>

#include "support/quiet.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace vault_test {
namespace {

TEST(CurrentVault, FreeFunctionsActOnTheVaultMadeCurrentWhileItLives) {
  vault::Vault& before = vault::current();
  before.install(std::make_shared<vault::MemoryStore>());
  ASSERT_TRUE(succeeds(before.save("obs", "outer")));
  {
    vault::Vault run;
    run.install(std::make_shared<vault::MemoryStore>());
    const vault::CurrentVault made(run);
    EXPECT_EQ(&vault::current(), &run);
    EXPECT_TRUE(fails_with(vault::get("obs"), "EMPTY"));
    ASSERT_TRUE(succeeds(vault::save("obs", "inner")));
    EXPECT_TRUE(reads(run.get("obs"), "inner"));
  }
  EXPECT_EQ(&vault::current(), &before);
  EXPECT_TRUE(reads(vault::get("obs"), "outer"));
}

TEST(CurrentVault, InstallReplacesTheStoreOfThatVaultOnly) {
  vault::Vault first;
  vault::Vault second;
  auto store = std::make_shared<vault::MemoryStore>();
  first.install(store);
  second.install(std::make_shared<vault::MemoryStore>());
  ASSERT_TRUE(succeeds(first.save("local", "one")));
  EXPECT_TRUE(fails_with(second.get("local"), "EMPTY"));
  first.install(std::make_shared<vault::MemoryStore>());
  EXPECT_TRUE(fails_with(first.get("local"), "EMPTY"));
  first.install(store);
  EXPECT_TRUE(reads(first.get("local"), "one"));
}

}  // namespace
}  // namespace vault_test
