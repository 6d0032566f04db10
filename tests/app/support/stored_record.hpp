// What the application stored under `record`, read back through the vault
// from its file store in `data` (its XDG_DATA_HOME); "" when unreadable.
#pragma once

#include <filesystem>
#include <string>

#include "vault/file_store.hpp"
#include "vault/vault.hpp"

namespace app_test {

inline std::string stored(const std::filesystem::path& data, const std::string& record) {
  auto store = vault::FileStore::open((data / "com.relaydeck.studio").string());
  if (!store) return "";
  vault::install(*store);
  auto value = vault::get(record);
  return value ? *value : "";
}

}  // namespace app_test
