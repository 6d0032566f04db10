// The credential vault: short-named text records, encrypted with AES-256-GCM
// under a master key, kept in the OS credential store under the service
// "com.relaydeck.studio". Records are split into chunk entries of at most 900
// characters and made current by rewriting a small header entry, so a failed
// save always leaves the previous value readable.
//
// get and save are synchronous, may block on the credential store, and are
// serialised by the vault's one mutex (LOCK, held for the whole call).
// Error codes: "EMPTY" (get: the record was never saved), "VAULT" (anything
// else). No value ever appears in an error text.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "vault/store.hpp"

namespace vault {

// The records of one credential store. The application owns one for its run
// (its context) and makes it current.
class Vault {
 public:
  core::Result<std::string> get(const std::string& name);
  core::Status save(const std::string& name, const std::string& value);

  // The store get and save use. Without an install, the first get or save
  // opens the default store and keeps it; a failed opening is retried by the
  // next call rather than remembered.
  void install(std::shared_ptr<Store> store);

 private:
  core::Result<Store*> store_locked();

  // Serialises every get and save, and the creation of the master key inside them.
  std::mutex LOCK;
  std::shared_ptr<Store> STORE;  // guarded by LOCK
};

// The vault of code that is not handed one: the one made current, or else one
// built on first use (a module's own tests).
Vault& current();

// Makes `vault` the current one for as long as this lives; the entry does so
// for the whole run.
class CurrentVault {
 public:
  explicit CurrentVault(Vault& vault);
  ~CurrentVault();
  CurrentVault(const CurrentVault&) = delete;
  CurrentVault& operator=(const CurrentVault&) = delete;

 private:
  Vault* previous_;
};

// The current vault's get, save and install.
core::Result<std::string> get(const std::string& name);
core::Status save(const std::string& name, const std::string& value);
void install(std::shared_ptr<Store> store);

// The Secret Service when the session has one (owned or activatable on the
// session bus), else the private file store. A Secret Service that exists but
// fails is never replaced by the file store: its errors surface as "VAULT".
core::Result<std::shared_ptr<Store>> open_default_store();

}  // namespace vault
