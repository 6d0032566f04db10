// The vault over the Windows Credential Manager: the shared behaviour table,
// and the store's own rules. Wine's Credential Manager accepts blobs of any
// size, so the 2560-byte limit Windows enforces is checked on the store,
// which refuses longer values itself, and on every entry the vault writes.
#include <windows.h>

#include <wincred.h>

#include "vault/credential_manager_store.hpp"
#include "vault_table.hpp"

namespace vault_test {

// Runs the shared table against the real Credential Manager. Members initialise in declaration
// order, so `store` must stay above `cleared`, whose initialiser empties the store; ready() then
// reports whether that worked.
struct CredentialManagerBackend {
  std::shared_ptr<vault::CredentialManagerStore> store =
      std::make_shared<vault::CredentialManagerStore>();
  bool cleared = store->remove_all().ok();
  bool ready() const { return cleared; }
  std::vector<std::string> names() const { return store->entry_names(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, VaultTable, MemoryBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(CredentialManager, VaultTable, CredentialManagerBackend);

namespace {

struct Credential {
  bool found = false;
  DWORD persist = 0, type = 0, blob_size = 0;
  std::string blob;
};

// Reads an entry with CredReadW, bypassing the store, so tests see what the system holds: "probe"
// is looked up as "com.relaydeck.studio/probe". Widening char by char suits ASCII names only. Any
// failed read, not just a missing entry, leaves `found` false.
Credential raw(const std::string& entry) {
  std::wstring target = L"com.relaydeck.studio/";
  for (char c : entry) target += static_cast<wchar_t>(c);
  PCREDENTIALW cred = nullptr;
  Credential out;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return out;
  out.found = true;
  out.persist = cred->Persist;
  out.type = cred->Type;
  out.blob_size = cred->CredentialBlobSize;
  // The blob is counted bytes with no terminator, and CredFree releases it, so it is copied by
  // length first.
  out.blob.assign(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  CredFree(cred);
  return out;
}

// Each test starts and ends with an empty store, because entries outlive the test and even the
// process.
class CredentialManager : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_->remove_all()); }
  void TearDown() override {
    (void)store_->remove_all();
    // A test may have installed `store_` as the vault's process-wide store; a fresh memory store
    // takes its place for whatever runs next.
    vault::install(std::make_shared<vault::MemoryStore>());
  }
  std::shared_ptr<vault::CredentialManagerStore> store_ =
      std::make_shared<vault::CredentialManagerStore>();
};

TEST_F(CredentialManager, EntriesAreGenericCredentialsKeptForTheMachine) {
  ASSERT_TRUE(store_->write("probe", "value"));
  const auto c = raw("probe");
  ASSERT_TRUE(c.found);
  EXPECT_EQ(c.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(c.persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(c.blob, "value");
  EXPECT_EQ(store_->entry_names(), std::vector<std::string>{"probe"});
}

TEST_F(CredentialManager, NotFoundIsNoValueAndRemovingNothingSucceeds) {
  auto missing = store_->read("absent");
  ASSERT_TRUE(missing);
  // Two layers: the outer result says the read worked, the inner one whether there was a value.
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(store_->remove("absent"));
  ASSERT_TRUE(store_->write("here", "x"));
  EXPECT_TRUE(store_->remove("here"));
  EXPECT_FALSE(*store_->read("here"));
}

TEST_F(CredentialManager, BlobsOverTheWindowsLimitAreRefused) {
  const std::string at_limit(vault::CredentialManagerStore::kMaxBlob, 'a');
  ASSERT_TRUE(store_->write("big", at_limit));
  EXPECT_EQ(**store_->read("big"), at_limit);
  EXPECT_FALSE(store_->write("big", at_limit + "b"));
  EXPECT_EQ(**store_->read("big"), at_limit) << "a refused write keeps the entry";
}

TEST_F(CredentialManager, ALongRecordIsChunkedUnderTheLimitAndNothingIsInTheClear) {
  vault::install(store_);
  // The readable prefix is a marker: finding it in a blob below would mean that part of the secret
  // was stored as plain text.
  const std::string secret = "rtmps-key-" + text(20000, 7);
  ASSERT_TRUE(vault::save("custom", secret));
  EXPECT_EQ(*vault::get("custom"), secret);
  const auto names = store_->entry_names();
  EXPECT_GT(names.size(), 20u);
  for (const auto& name : names) {
    const auto c = raw(name);
    ASSERT_TRUE(c.found) << name;
    EXPECT_LE(c.blob_size, vault::CredentialManagerStore::kMaxBlob) << name;
    EXPECT_EQ(c.blob.find("rtmps-key-"), std::string::npos) << name;
  }
}

// A malformed name is an error even when reading, unlike a well-formed absent name, which reads
// successfully as no value.
TEST_F(CredentialManager, EntryNamesAreChecked) {
  EXPECT_FALSE(store_->write("", "x"));
  EXPECT_FALSE(store_->write("two words", "x"));
  EXPECT_FALSE(store_->read("tab\tname"));
}

}  // namespace
}  // namespace vault_test
