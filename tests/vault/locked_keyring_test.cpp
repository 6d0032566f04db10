// The vault over a real gnome-keyring whose collection gets locked, with no
// prompter on the bus (so every unlock prompt is dismissed, as when the user
// cancels it): reads and writes give "VAULT", nothing is written, and once
// the collection is unlocked again every earlier secret reads back.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/local_key.hpp"
#include "support/bus_session.hpp"
#include "vault/cipher.hpp"
#include "vault/secret_service_store.hpp"
#include "vault/vault.hpp"

namespace vault_test {
namespace {

// The password bus_session.cpp gives the throwaway login keyring.
constexpr const char* KEYRING_PASSWORD = "relaydeck-test";
constexpr const char* SECRETS = "org.freedesktop.secrets";
constexpr const char* SECRETS_PATH = "/org/freedesktop/secrets";

// A private connection to the session bus, for calls libsecret does not offer.
class Bus {
 public:
  explicit Bus(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
  }
  ~Bus() {
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // A method call on the Secret Service; the reply (nullptr on failure, with
  // the error's text in *why).
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* reply,
                 std::string* why) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus_, SECRETS, path, interface, method, args,
                                                   G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                   &error);
    if (error) {
      *why = error->message;
      g_error_free(error);
    }
    return answer;
  }

  std::string default_collection(std::string* why) {
    GVariant* r = call(SECRETS_PATH, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                       "(o)", why);
    if (!r) return {};
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    std::string out = path;
    g_variant_unref(r);
    return out;
  }

  bool lock(const std::string& collection, std::string* why) {
    const gchar* paths[] = {collection.c_str(), nullptr};
    GVariant* r = call(SECRETS_PATH, "org.freedesktop.Secret.Service", "Lock",
                       g_variant_new("(^ao)", paths), "(aoo)", why);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

  // gnome-keyring's own unlock with the password, without a prompt.
  bool unlock(const std::string& collection, std::string* why) {
    GVariant* opened = call(SECRETS_PATH, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", why);
    if (!opened) return false;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    std::string session_path = session;
    g_variant_unref(output);
    g_variant_unref(opened);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path.c_str(),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, KEYRING_PASSWORD, std::strlen(KEYRING_PASSWORD), 1),
        "text/plain");
    GVariant* r = call(SECRETS_PATH, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                       "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret), "()",
                       why);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

  bool ok() const { return bus_ != nullptr; }

 private:
  GDBusConnection* bus_ = nullptr;
};

TEST(LockedKeyring, GivesVaultWritesNothingAndReadsBackOnceUnlocked) {
  std::string why;
  auto session = BusSession::start({.keyring = true}, &why);
  ASSERT_TRUE(session) << why;
  session->export_environment();  // before libsecret first connects
  auto store = std::make_shared<vault::SecretServiceStore>();
  ASSERT_TRUE(store->remove_all());
  vault::install(store);

  const std::pair<std::string, std::string> secrets[] = {
      {"local", "0123456789abcdef0123456789abcdef"}, {"obs", "obs password"}, {"dest.3", "a stream key"}};
  for (const auto& [name, value] : secrets) ASSERT_TRUE(vault::save(name, value)) << name;
  auto master_before = store->read(vault::MASTER_ENTRY);
  ASSERT_TRUE(master_before && *master_before);

  Bus bus(session->address());
  ASSERT_TRUE(bus.ok());
  const std::string collection = bus.default_collection(&why);
  ASSERT_FALSE(collection.empty()) << why;
  ASSERT_TRUE(bus.lock(collection, &why)) << why;

  for (const auto& [name, value] : secrets) {
    SCOPED_TRACE(name);
    auto got = vault::get(name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "VAULT");
  }
  EXPECT_EQ(vault::save("dest.4", "another key").error(), "VAULT");
  auto local = app::local_key();  // at start-up: no new local key over the stored one
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "VAULT");
  EXPECT_FALSE(store->read(vault::MASTER_ENTRY)) << "a locked master key must not read as absent";

  ASSERT_TRUE(bus.unlock(collection, &why)) << why;
  auto master_after = store->read(vault::MASTER_ENTRY);
  ASSERT_TRUE(master_after && *master_after);
  EXPECT_TRUE(**master_after == **master_before) << "the master key was replaced";
  for (const auto& [name, value] : secrets) {
    SCOPED_TRACE(name);
    auto got = vault::get(name);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(*got == value);
  }
  auto local_after = app::local_key();
  ASSERT_TRUE(local_after);
  EXPECT_TRUE(*local_after == secrets[0].second);
  auto absent = store->read("dest.4");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent) << "a write went through while the collection was locked";
  EXPECT_EQ(vault::get("dest.4").error(), "EMPTY");
}

}  // namespace
}  // namespace vault_test

// libsecret leaks a few bytes per item proxy it builds while searching (see
// secret_service_test.cpp); the same suppression.
extern "C" const char* __lsan_default_suppressions() { return "leak:secret_item_new_for_dbus_path\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
