// The stores the shared vault table runs against. Each gives a fresh, empty
// store per test and a way to list its entry names directly.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "vault/file_store.hpp"
#include "vault/memory_store.hpp"
#include "vault/secret_service_store.hpp"

namespace vault_test {

using test_support::TempDir;

struct MemoryBackend {
  std::shared_ptr<vault::MemoryStore> store = std::make_shared<vault::MemoryStore>();
  bool ready() const { return true; }
  std::vector<std::string> names() const { return store->entry_names(); }
};

struct FileBackend {
  TempDir dir{"vault-store"};
  std::shared_ptr<vault::FileStore> store;
  FileBackend() {
    auto opened = vault::FileStore::open(dir.sub("store"));
    if (opened) store = *opened;
  }
  bool ready() const { return store != nullptr; }
  std::vector<std::string> names() const { return store->entry_names(); }
};

struct SecretServiceBackend {
  std::shared_ptr<vault::SecretServiceStore> store = std::make_shared<vault::SecretServiceStore>();
  bool cleared = store->remove_all().ok();
  bool ready() const { return cleared; }
  std::vector<std::string> names() const { return store->entry_names(); }
};

}  // namespace vault_test
