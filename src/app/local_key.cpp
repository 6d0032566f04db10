/*
 * Draws the local stream key at random and keeps it in the vault. First use and renewal share one
 * generator, and both save the key before returning it, so a failed save yields an error, not an
 * unsaved key.
 */
#include "app/local_key.hpp"

#include <array>

#include <openssl/rand.h>

#include "obs_client/local_ingest.hpp"
#include "vault/vault.hpp"

namespace app {

core::Result<std::string> make_local_key() {
  std::array<unsigned char, 16> bits{};
  if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) return core::fail("VAULT");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (unsigned char b : bits) {
    // High half first: byte 0x3F becomes "3f", so 16 bytes fill the 32 reserved characters.
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0x0F]);
  }
  return key;
}

core::Result<std::string> local_key() {
  auto stored = vault::get("local");
  if (stored) return stored;
  // Only a missing record may lead to a new key; drawing one after another read error could
  // overwrite a key still in use.
  if (stored.error() != "EMPTY") return core::fail("VAULT");
  auto fresh = make_local_key();
  if (!fresh) return fresh;
  if (!vault::save("local", *fresh)) return core::fail("VAULT");
  return fresh;
}

core::Task<core::Answer> local_key_command(core::StatusDocument& state, core::LocalKeyArgs args) {
  std::string key;
  if (args.renew) {
    const auto now = state.snapshot();
    if (core::is_true(now, "armed") || core::is_true(now, "input")) co_return core::fail("ACTIVE");
    auto fresh = make_local_key();
    if (!fresh) co_return fresh.take_error();
    if (!vault::save("local", *fresh)) co_return core::fail("VAULT");
    key = std::move(*fresh);
  } else {
    auto stored = vault::get("local");
    // A plain read creates nothing: "EMPTY" reaches the caller, unlike in local_key().
    if (!stored) co_return core::fail(stored.error() == "EMPTY" ? "EMPTY" : "VAULT");
    key = std::move(*stored);
  }
  co_return core::Json{{"server", obs_client::kLocalServer}, {"key", std::move(key)}};
}

}  // namespace app
