// Entries in the freedesktop Secret Service (GNOME Keyring, KWallet) through
// libsecret's synchronous API: one item per entry in the default collection,
// found by the attributes service = "com.relaydeck.studio" and entry = name.
#pragma once

#include <vector>

#include "vault/store.hpp"

namespace vault {

class SecretServiceStore final : public Store {
 public:
  // Whether the session bus has a Secret Service, running or activatable.
  // false when there is no session bus or it cannot be reached; an error when
  // the bus answers but the question fails.
  static core::Result<bool> present();

  core::Result<std::optional<std::string>> read(const std::string& entry) override;
  core::Status write(const std::string& entry, const std::string& value) override;
  core::Status remove(const std::string& entry) override;

  std::vector<std::string> entry_names() const;
  // Removes every item of this service (tests start from a clean keyring).
  core::Status remove_all();
};

}  // namespace vault
