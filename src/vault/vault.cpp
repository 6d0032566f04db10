#include "vault/vault.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>

#include "vault/base64.hpp"
#include "vault/cipher.hpp"
#include "vault/header.hpp"
#include "vault/random.hpp"
#include "vault/utf8.hpp"
#include "vault/wipe.hpp"

namespace vault {
namespace {

std::atomic<Vault*> made_current{nullptr};

// A record under the master key's entry name would overwrite the key and
// make every other record unreadable.
bool reserved(const std::string& name) {
  return name == MASTER_ENTRY;
}

}  // namespace

Vault& current() {
  if (Vault* vault = made_current.load(std::memory_order_acquire)) return *vault;
  static Vault first_use;
  return first_use;
}

CurrentVault::CurrentVault(Vault& vault) : previous_(made_current.exchange(&vault)) {}

CurrentVault::~CurrentVault() {
  made_current.store(previous_);
}

core::Result<std::string> get(const std::string& name) {
  return current().get(name);
}

core::Status save(const std::string& name, const std::string& value) {
  return current().save(name, value);
}

void install(std::shared_ptr<Store> store) {
  current().install(std::move(store));
}

// With LOCK held. The default store is chosen once; a failed choice is retried
// by the next call rather than remembered.
core::Result<Store*> Vault::store_locked() {
  if (!STORE) {
    auto opened = open_default_store();
    if (!opened) return core::fail("VAULT");
    STORE = std::move(*opened);
  }
  return STORE.get();
}

void Vault::install(std::shared_ptr<Store> store) {
  std::lock_guard lock(LOCK);
  STORE = std::move(store);
}

core::Status Vault::save(const std::string& name, const std::string& value) {
  std::lock_guard lock(LOCK);
  if (reserved(name)) return core::fail("VAULT");
  auto opened = store_locked();
  if (!opened) return core::fail("VAULT");
  Store& store = **opened;

  // A value get could never return (not UTF-8, or too long for the chunks
  // get reads) is refused here rather than stored as a record that reads as
  // "VAULT" forever.
  if (!valid_utf8(value)) return core::fail("VAULT");
  auto nonce = random_bytes(NONCE_BYTES);
  if (!nonce) return core::fail("VAULT");
  auto key = cipher(store);
  if (!key) return core::fail("VAULT");
  auto sealed = key->seal(*nonce, value);
  if (!sealed) return core::fail("VAULT");
  const std::string encoded = base64_encode(*sealed);
  const uint64_t pieces = (encoded.size() + CHUNK_CHARS - 1) / CHUNK_CHARS;
  if (pieces > MAX_CHUNKS) return core::fail("VAULT");

  auto generation = random_u64();
  if (!generation) return core::fail("VAULT");
  // Every read error counts as having no current header.
  std::optional<std::string> current;
  if (auto read = store.read(name); read && *read) current = std::move(**read);
  std::optional<Header> old = current ? parse_header(*current) : std::nullopt;
  // Reusing the current generation would overwrite the live chunks and then
  // delete them as old ones.
  while (old && old->generation == std::to_string(*generation)) {
    generation = random_u64();
    if (!generation) return core::fail("VAULT");
  }
  const Header fresh{std::to_string(*generation), pieces};

  for (uint64_t k = 0; k < pieces; ++k) {
    auto piece = encoded.substr(k * CHUNK_CHARS, CHUNK_CHARS);
    if (!store.write(chunk_name(name, fresh.generation, k), piece)) return core::fail("VAULT");
  }
  if (!store.write(name, format_header(fresh))) return core::fail("VAULT");

  if (old && old->count != 0) {
    for (uint64_t i = 0; i < std::min(old->count, MAX_CHUNKS); ++i)
      (void)store.remove(chunk_name(name, old->generation, i));  // leftovers are harmless
  }
  return {};
}

core::Result<std::string> Vault::get(const std::string& name) {
  std::lock_guard lock(LOCK);
  if (reserved(name)) return core::fail("VAULT");
  auto opened = store_locked();
  if (!opened) return core::fail("VAULT");
  Store& store = **opened;

  auto text = store.read(name);
  if (!text) return core::fail("VAULT");
  if (!*text) return core::fail("EMPTY");
  auto header = parse_header(**text);
  if (!header) return core::fail("VAULT");

  std::string encoded;
  const uint64_t n = std::min(header->count, MAX_CHUNKS);
  for (uint64_t k = 0; k < n; ++k) {
    auto piece = store.read(chunk_name(name, header->generation, k));
    if (!piece || !*piece) return core::fail("VAULT");
    encoded += **piece;
  }
  auto sealed = base64_decode(encoded);
  if (!sealed || sealed->size() < NONCE_BYTES + TAG_BYTES) return core::fail("VAULT");

  auto key = cipher(store);
  if (!key) return core::fail("VAULT");
  auto plain = key->open(*sealed);
  if (!plain) return core::fail("VAULT");
  if (!valid_utf8(*plain)) {
    Wipe wipe{*plain};
    return core::fail("VAULT");
  }
  return std::move(*plain);
}

}  // namespace vault
