// Store failures at every step of save and get, by counted fault injection.
#include <gtest/gtest.h>

#include "support/quiet.hpp"
#include "vault/header.hpp"
#include "vault/memory_store.hpp"
#include "vault/vault.hpp"

namespace vault_test {
namespace {

using Op = vault::MemoryStore::Op;

// Each test gets its own MemoryStore, and the fixture keeps the pointer so that a test can arm
// faults and inspect entries behind the vault's back. TearDown installs another store, so no armed
// fault reaches a later test.
class StoreFaults : public testing::Test {
 protected:
  void SetUp() override { vault::install(store_); }
  void TearDown() override { vault::install(std::make_shared<vault::MemoryStore>()); }
  std::shared_ptr<vault::MemoryStore> store_ = std::make_shared<vault::MemoryStore>();
};

// Encodes to 4 chunks: writes are chunk 0..3, then the header.
const std::string LONG(2500, 'v');

// The save inside the loop creates the master key before the fault is armed, so the counted writes
// are chunks 1 to 4 and then the header as number 5. The old value survives each failure because
// the header goes last and until then still names the old generation.
TEST_F(StoreFaults, FailedWriteKeepsPreviousValue) {
  for (int nth = 1; nth <= 5; ++nth) {
    ASSERT_TRUE(succeeds(vault::save("custom", "previous")));
    store_->fail_nth(Op::write, nth);
    EXPECT_TRUE(fails_with(vault::save("custom", LONG), "VAULT")) << "write " << nth;
    EXPECT_TRUE(reads(vault::get("custom"), "previous")) << "write " << nth;
  }
}

// In an empty store the first write of a save is the master key, so nothing else may have been
// written when it fails.
TEST_F(StoreFaults, FailedMasterKeyWrite) {
  store_->fail_nth(Op::write, 1);
  EXPECT_TRUE(fails_with(vault::save("obs", "x"), "VAULT"));
  EXPECT_TRUE(store_->entry_names().empty());
  EXPECT_TRUE(succeeds(vault::save("obs", "x")));
  EXPECT_TRUE(reads(vault::get("obs"), "x"));
}

// The last read succeeds without a new save, which shows that a failed read damages nothing.
TEST_F(StoreFaults, FailedReadsInGet) {
  ASSERT_TRUE(succeeds(vault::save("custom", LONG)));
  // Reads of get: header, chunks 0..3, master.
  for (int nth = 1; nth <= 6; ++nth) {
    store_->fail_nth(Op::read, nth);
    EXPECT_TRUE(fails_with(vault::get("custom"), "VAULT")) << "read " << nth;
  }
  EXPECT_TRUE(reads(vault::get("custom"), LONG));
}

// A failed read must not be mistaken for a missing entry: get would answer EMPTY, and save would
// make a new master key over the real one.
TEST_F(StoreFaults, UnreadableStoreIsNeverEmpty) {
  store_->fail_all(Op::read, true);
  EXPECT_TRUE(fails_with(vault::get("local"), "VAULT"));
  EXPECT_TRUE(fails_with(vault::save("local", "x"), "VAULT"));
  EXPECT_TRUE(store_->entry_names().empty()) << "a save without the master key wrote entries";
}

TEST_F(StoreFaults, UnreadableOldHeaderStillSaves) {
  ASSERT_TRUE(succeeds(vault::save("obs", "old")));
  // Taken before the second save, which replaces the header and with it the only record of the old
  // generation.
  auto old = vault::parse_header(*store_->read("obs").value());
  // save reads master, then the header.
  store_->fail_nth(Op::read, 2);
  ASSERT_TRUE(succeeds(vault::save("obs", "new")));
  EXPECT_TRUE(reads(vault::get("obs"), "new"));
  // The old chunk could not be named, so it is left behind.
  EXPECT_TRUE(store_->read(vault::chunk_name("obs", old->generation, 0)).value());
}

TEST_F(StoreFaults, FailedDeletesAreIgnored) {
  ASSERT_TRUE(succeeds(vault::save("custom", LONG)));
  store_->fail_all(Op::remove, true);
  // The new header is already in place when old chunks are removed, so a failing removal costs
  // only leftover entries.
  EXPECT_TRUE(succeeds(vault::save("custom", "short")));
  EXPECT_TRUE(reads(vault::get("custom"), "short"));
  store_->fail_all(Op::remove, false);
}

TEST_F(StoreFaults, DeletesAtMostHundredOldChunks) {
  ASSERT_TRUE(succeeds(vault::save("custom", "old")));
  auto old = vault::parse_header(*store_->read("custom").value());
  // The forged header claims 150 chunks of which one exists. Calls are counted, not entries
  // removed, so the limit shows as exactly 100.
  ASSERT_TRUE(store_->write("custom", old->generation + ":150"));
  const int before = store_->calls(Op::remove);
  ASSERT_TRUE(succeeds(vault::save("custom", "new")));
  EXPECT_EQ(store_->calls(Op::remove) - before, 100);
}

}  // namespace
}  // namespace vault_test
