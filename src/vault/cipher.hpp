// AES-256-GCM keyed with the vault's master key. Sealed form:
// nonce(12) || ciphertext || tag(16), no associated data.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vault/store.hpp"

namespace vault {

inline constexpr size_t KEY_BYTES = 32;
inline constexpr size_t NONCE_BYTES = 12;
inline constexpr size_t TAG_BYTES = 16;
// The store entry holding the master key.
inline constexpr const char* MASTER_ENTRY = "master";

class Cipher {
 public:
  explicit Cipher(const std::array<unsigned char, KEY_BYTES>& key) : key_(key) {}
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  Cipher(Cipher&& other) noexcept;
  Cipher& operator=(Cipher&&) = delete;

  // nonce must be NONCE_BYTES long; returns nonce || ciphertext || tag.
  core::Result<std::string> seal(std::string_view nonce, std::string_view plaintext) const;
  // Fails ("VAULT") on a wrong key or any damage.
  core::Result<std::string> open(std::string_view sealed) const;

 private:
  std::array<unsigned char, KEY_BYTES> key_;
};

// The cipher under the "master" entry of the store, creating the master key
// (base64 of 32 random bytes) when the entry does not exist yet. Callers hold
// their vault's LOCK (one vault per store), so two first uses never create two
// keys.
core::Result<Cipher> cipher(Store& store);

}  // namespace vault
