// The credential store under the vault: the entries of one service, addressed
// by entry name, holding text. Backends: the Secret Service (libsecret), a
// private file store for sessions without one, and an in-memory store for
// tests. The interface carries no platform types so a Windows Credential
// Manager backend can sit behind it too.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace vault {

// The one service name every entry of this application lives under.
inline constexpr const char* SERVICE = "com.relaydeck.studio";

// Thread-compatible: callers serialise use (the vault does so with LOCK).
// Error texts never contain entry values.
class Store {
 public:
  virtual ~Store() = default;
  // nullopt when the entry does not exist; an error for anything else.
  virtual core::Result<std::optional<std::string>> read(const std::string& entry) = 0;
  // Creates or replaces the entry.
  virtual core::Status write(const std::string& entry, const std::string& value) = 0;
  // Removing an entry that does not exist succeeds.
  virtual core::Status remove(const std::string& entry) = 0;
};

}  // namespace vault
