// The vault table against a real Secret Service: a private session bus with
// an unlocked gnome-keyring-daemon, started by this binary for its whole run.
// Also the backend choice of open_default_store on buses with and without a
// Secret Service.
#include <sys/stat.h>

#include <filesystem>

#include "support/bus_session.hpp"
#include "vault_table.hpp"

namespace vault_test {
namespace {

BusSession* KEYRING = nullptr;

class KeyringEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    session_ = BusSession::start({.keyring = true}, &why);
    ASSERT_TRUE(session_) << why;
    // Before anything in this process touches libsecret, which keeps its bus.
    session_->export_environment();
    KEYRING = session_.get();
  }
  void TearDown() override {
    KEYRING = nullptr;
    session_.reset();
  }

 private:
  std::unique_ptr<BusSession> session_;
};

// Sets DBUS_SESSION_BUS_ADDRESS for one scope.
class BusAddress {
 public:
  explicit BusAddress(const std::string& address)
      : saved_(std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~BusAddress() { ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, VaultTable, SecretServiceBackend);

namespace {

TEST(DefaultStore, PicksSecretServiceWhenKeyringIsUp) {
  ASSERT_TRUE(KEYRING);
  const std::string file_store_dir = KEYRING->data_home() + "/com.relaydeck.studio";
  std::filesystem::remove_all(file_store_dir);  // other tests may have made one
  auto store = vault::open_default_store();
  ASSERT_TRUE(store);
  EXPECT_TRUE(dynamic_cast<vault::SecretServiceStore*>(store->get()));
  EXPECT_FALSE(std::filesystem::exists(file_store_dir))
      << "the file store was created although the keyring is up";

  vault::install(*store);
  ASSERT_TRUE(succeeds(vault::save("obs", "through the default store")));
  EXPECT_TRUE(reads(vault::get("obs"), "through the default store"));
  vault::install(std::make_shared<vault::MemoryStore>());
}

TEST(DefaultStore, PicksFileStoreOnBusWithoutSecretService) {
  std::string why;
  auto bare = BusSession::start({}, &why);
  ASSERT_TRUE(bare) << why;
  BusAddress scope(bare->address());
  auto store = vault::open_default_store();
  ASSERT_TRUE(store);
  auto* files = dynamic_cast<vault::FileStore*>(store->get());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->dir(), std::string(std::getenv("XDG_DATA_HOME")) + "/com.relaydeck.studio");
}

TEST(DefaultStore, PicksFileStoreWithoutReachableBus) {
  for (const char* address : {"unix:path=/nonexistent/bus", "garbage"}) {
    BusAddress scope(address);
    auto store = vault::open_default_store();
    ASSERT_TRUE(store) << address;
    EXPECT_TRUE(dynamic_cast<vault::FileStore*>(store->get())) << address;
  }
}

TEST(DefaultStore, ActivatableSecretServiceIsChosen) {
  // Only activatable, not running: still the session's Secret Service. Its
  // start fails here; that must never turn into the file store.
  std::string why;
  auto broken = BusSession::start({.broken_secret_service = true}, &why);
  ASSERT_TRUE(broken) << why;
  BusAddress scope(broken->address());
  auto present = vault::SecretServiceStore::present();
  ASSERT_TRUE(present);
  EXPECT_TRUE(*present);
  auto store = vault::open_default_store();
  ASSERT_TRUE(store);
  EXPECT_TRUE(dynamic_cast<vault::SecretServiceStore*>(store->get()));
}

}  // namespace
}  // namespace vault_test

static auto* const KEYRING_ENVIRONMENT =
    testing::AddGlobalTestEnvironment(new vault_test::KeyringEnvironment);

// libsecret (0.20.5 with GLib 2.74) leaks a few bytes per item proxy it
// builds while searching; not ours to fix, and only the tests search. The
// suppression needs full allocation stacks (GLib is built without frame
// pointers). Both hooks are inert in builds without sanitizers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_item_new_for_dbus_path\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
