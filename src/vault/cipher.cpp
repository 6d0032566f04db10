/*
 * Seals and opens strings with AES-256-GCM through OpenSSL's EVP interface, under a key kept in a
 * Store. cipher() reads the master entry, or creates it on first use, and hands the key to a
 * Cipher that holds its own copy. seal() and open() make a fresh EVP context per call and change
 * nothing in the object; the string seal() returns is the one open() takes apart.
 */
#include "vault/cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "vault/base64.hpp"
#include "vault/random.hpp"
#include "vault/wipe.hpp"

namespace vault {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Cipher::~Cipher() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

// A std::array has no buffer to hand over, so a move copies the key and then blanks the source.
// The moved-from object must not seal or open again.
Cipher::Cipher(Cipher&& other) noexcept : key_(other.key_) {
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
}

core::Result<std::string> Cipher::seal(std::string_view nonce, std::string_view plaintext) const {
  // The cap of 1 GiB (2^30) stays below INT_MAX, so the cast to int for EVP_EncryptUpdate cannot
  // change the length.
  if (nonce.size() != NONCE_BYTES || plaintext.size() > (1u << 30)) return core::fail("VAULT");
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return core::fail("VAULT");
  // For 100 bytes of plaintext this is 12 + 100 + 16 = 128 bytes: ciphertext from offset 12, tag
  // from offset 112.
  std::string out(NONCE_BYTES + plaintext.size() + TAG_BYTES, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0, tail = 0;
  // The order matters: choose the cipher, set the nonce length, then give key and nonce. The tag
  // exists only after the final step.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst + NONCE_BYTES, &len, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + NONCE_BYTES + len, &tail) != 1 ||
      static_cast<size_t>(len + tail) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES,
                          dst + NONCE_BYTES + plaintext.size()) != 1)
    return core::fail("VAULT");
  return out;
}

core::Result<std::string> Cipher::open(std::string_view sealed) const {
  // 28 bytes is a sealed empty plaintext. Anything shorter would make the subtraction for body
  // wrap around.
  if (sealed.size() < NONCE_BYTES + TAG_BYTES) return core::fail("VAULT");
  auto nonce = sealed.substr(0, NONCE_BYTES);
  auto body = sealed.substr(NONCE_BYTES, sealed.size() - NONCE_BYTES - TAG_BYTES);
  std::string tag(sealed.substr(sealed.size() - TAG_BYTES));
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return core::fail("VAULT");
  std::string out(body.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, tail = 0;
  // EVP_DecryptUpdate writes plaintext before it is authenticated; only the final step compares
  // the tag, so out is returned after that alone.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &len, bytes(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return core::fail("VAULT");
  }
  return out;
}

core::Result<Cipher> cipher(Store& store) {
  // A failed read must not pass for a missing entry, or the branch below would write a new key
  // over the existing one.
  auto stored = store.read(MASTER_ENTRY);
  if (!stored) return core::fail("VAULT");
  std::array<unsigned char, KEY_BYTES> key{};
  if (*stored) {
    std::string& text = **stored;
    Wipe wipe_text{text};
    auto raw = base64_decode(text);
    if (!raw) return core::fail("VAULT");
    Wipe wipe_raw{*raw};
    if (raw->size() != KEY_BYTES) return core::fail("VAULT");
    std::copy(raw->begin(), raw->end(), key.begin());
  } else {
    auto raw = random_bytes(KEY_BYTES);
    if (!raw) return core::fail("VAULT");
    Wipe wipe_raw{*raw};
    std::string text = base64_encode(*raw);
    Wipe wipe_text{text};
    // The key is stored before it is used, so nothing gets sealed under a key the store failed to
    // keep.
    if (!store.write(MASTER_ENTRY, text)) return core::fail("VAULT");
    std::copy(raw->begin(), raw->end(), key.begin());
  }
  Cipher result(key);
  OPENSSL_cleanse(key.data(), key.size());
  return result;
}

}  // namespace vault
