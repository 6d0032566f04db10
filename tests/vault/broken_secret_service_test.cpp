// A session whose Secret Service exists (activatable) but cannot start: the
// vault must answer "VAULT" and never fall back to the file store, which
// would silently swap every stored secret for an empty vault.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/bus_session.hpp"
#include "support/quiet.hpp"
#include "vault/secret_service_store.hpp"
#include "vault/vault.hpp"

namespace vault_test {
namespace {

BusSession* SESSION = nullptr;

class BrokenServiceEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    session_ = BusSession::start({.broken_secret_service = true}, &why);
    ASSERT_TRUE(session_) << why;
    session_->export_environment();
    SESSION = session_.get();
  }
  void TearDown() override {
    SESSION = nullptr;
    session_.reset();
  }

 private:
  std::unique_ptr<BusSession> session_;
};

TEST(BrokenSecretService, VaultFailsWithoutFallingBack) {
  ASSERT_TRUE(SESSION);
  vault::install(nullptr);  // let the vault choose, as the application does
  EXPECT_TRUE(fails_with(vault::get("local"), "VAULT"))
      << "an unreachable keyring must not read as EMPTY";
  EXPECT_TRUE(fails_with(vault::save("local", "0123456789abcdef0123456789abcdef"), "VAULT"));
  EXPECT_TRUE(fails_with(vault::get("local"), "VAULT"));
  EXPECT_FALSE(std::filesystem::exists(SESSION->data_home() + "/com.relaydeck.studio"))
      << "the vault fell back to the file store";
}

TEST(BrokenSecretService, StoreErrorsAreNotNotFound) {
  vault::SecretServiceStore store;
  EXPECT_TRUE(fails_with(store.read("obs"), "STORE"));
  EXPECT_TRUE(fails_with(store.write("obs", "x"), "STORE"));
}

}  // namespace
}  // namespace vault_test

static auto* const BROKEN_ENVIRONMENT =
    testing::AddGlobalTestEnvironment(new vault_test::BrokenServiceEnvironment);
