/*
 * Maps each store entry to one generic credential in the Windows Credential Manager, found by a
 * fixed prefix plus the entry name. read(), write() and remove() check the name first and build
 * the target with target_of(); entry_names() goes the other way by stripping the prefix, and
 * remove_all() is built on it.
 */
#include "vault/credential_manager_store.hpp"

#include <windows.h>

#include <wincred.h>

#include "vault/wipe.hpp"

namespace vault {

namespace {

const std::wstring kPrefix = L"com.relaydeck.studio/";

// Entry names are the vault's own short ASCII names.
std::wstring target_of(const std::string& entry) {
  std::wstring t = kPrefix;
  for (unsigned char c : entry) t += static_cast<wchar_t>(c);
  return t;
}

// Accepts 1 to 200 printable ASCII characters without spaces, so each byte becomes one wide
// character and entry_names() can narrow it back without loss.
bool plain_name(const std::string& entry) {
  if (entry.empty() || entry.size() > 200) return false;
  for (unsigned char c : entry)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

core::Result<std::optional<std::string>> CredentialManagerStore::read(const std::string& entry) {
  if (!plain_name(entry)) return core::fail("VAULT");
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target_of(entry).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    if (GetLastError() == ERROR_NOT_FOUND) return std::optional<std::string>{};
    return core::fail("VAULT");
  }
  // The blob has no terminating NUL, so its length is passed along. The copy owned by Windows is
  // wiped before CredFree releases it.
  std::string value(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  return std::optional<std::string>(std::move(value));
}

core::Status CredentialManagerStore::write(const std::string& entry, const std::string& value) {
  if (!plain_name(entry) || value.size() > kMaxBlob) return core::fail("VAULT");
  std::wstring target = target_of(entry);
  std::wstring user = L"VARNEK RELAYDECK";
  // CREDENTIALW wants non-const pointers, hence the local copies; target, user and blob must live
  // until CredWriteW returns.
  std::string blob = value;
  const Wipe wiped{blob};
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return core::fail("VAULT");
  return core::Status{};
}

core::Status CredentialManagerStore::remove(const std::string& entry) {
  if (!plain_name(entry)) return core::fail("VAULT");
  if (CredDeleteW(target_of(entry).c_str(), CRED_TYPE_GENERIC, 0)) return core::Status{};
  // Removing an absent entry counts as success, so a removal can be repeated.
  if (GetLastError() == ERROR_NOT_FOUND) return core::Status{};
  return core::fail("VAULT");
}

std::vector<std::string> CredentialManagerStore::entry_names() const {
  std::vector<std::string> names;
  DWORD count = 0;
  PCREDENTIALW* creds = nullptr;
  const std::wstring filter = kPrefix + L"*";
  // A failed enumeration, including one that matches nothing, gives an empty list.
  if (!CredEnumerateW(filter.c_str(), 0, &count, &creds)) return names;
  for (DWORD k = 0; k < count; ++k) {
    const std::wstring target = creds[k]->TargetName ? creds[k]->TargetName : L"";
    if (creds[k]->Type != CRED_TYPE_GENERIC || target.rfind(kPrefix, 0) != 0) continue;
    std::string name;
    for (wchar_t c : target.substr(kPrefix.size())) name += static_cast<char>(c);
    names.push_back(std::move(name));
  }
  CredFree(creds);
  return names;
}

core::Status CredentialManagerStore::remove_all() {
  // Works on a list taken beforehand and stops at the first failure, leaving the later entries in
  // place.
  for (const auto& name : entry_names())
    if (!remove(name)) return core::fail("VAULT");
  return core::Status{};
}

}  // namespace vault
