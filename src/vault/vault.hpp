// The credential vault: short-named text records, encrypted with AES-256-GCM
// under a master key, kept in the OS credential store under the service
// "com.relaydeck.studio". Records are split into chunk entries of at most 900
// characters and made current by rewriting a small header entry, so a failed
// save always leaves the previous value readable.
//
// get and save are synchronous, may block on the credential store, and are
// serialised process-wide by one mutex (LOCK, held for the whole call).
// Error codes: "EMPTY" (get: the record was never saved), "VAULT" (anything
// else). No value ever appears in an error text.
#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"
#include "vault/store.hpp"

namespace vault {

core::Result<std::string> get(const std::string& name);
core::Status save(const std::string& name, const std::string& value);

// The store get and save use. Without an install, the first get or save
// opens the default store once and keeps it for the life of the process.
void install(std::shared_ptr<Store> store);

// The Secret Service when the session has one (owned or activatable on the
// session bus), else the private file store. A Secret Service that exists but
// fails is never replaced by the file store: its errors surface as "VAULT".
core::Result<std::shared_ptr<Store>> open_default_store();

}  // namespace vault
