/*
 * Keeps entries as items of the desktop's Secret Service through libsecret, each found by its
 * "service" and "entry" attributes. present() is separate from the rest: it asks the session bus
 * over GDBus whether such a service runs or could be started, without touching an item. The other
 * methods are blocking libsecret calls that share the schema and turn a GError into a failure,
 * except entry_names(), which has no way to report one.
 */
#include "vault/secret_service_store.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vault {
namespace {

// Limits each bus call to five seconds, so a bus that does not answer cannot hang present().
constexpr gint BUS_CALL_MS = 5000;
constexpr const char* SECRETS_NAME = "org.freedesktop.secrets";

// The entry with a null name ends the attribute list. With SECRET_SCHEMA_NONE the schema's name
// takes part in matching too, so renaming it would hide the items already stored.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.relaydeck.studio.Entry",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

// Frees the error on every return path. GLib expects the pointer to be null when a call starts.
struct ErrorBox {
  GError* error = nullptr;
  ~ErrorBox() {
    if (error) g_error_free(error);
  }
};

// The address GDBus would use for the session bus, without autolaunching one.
std::string session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string path = std::string(runtime) + "/bus";
    struct stat st;
    // With XDG_RUNTIME_DIR at /run/user/1000 this gives "unix:path=/run/user/1000/bus", but only
    // if a socket is there.
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return {};
}

// Calls a method of the bus itself; nullptr on failure.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* args,
                   const char* reply_type) {
  ErrorBox e;
  // The caller owns the returned variant and must unref it. The error's details are dropped with
  // e.
  return g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, BUS_CALL_MS, nullptr, &e.error);
}

}  // namespace

// Has three outcomes: true, false when there is no bus to connect to or the bus does not know the
// service, and a failure when the bus does not answer the questions. The last must not become
// false, since that would select another store.
core::Result<bool> SecretServiceStore::present() {
  const std::string address = session_bus_address();
  if (address.empty()) return false;
  ErrorBox e;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e.error);
  if (!bus) return false;  // no session bus to speak of

  core::Result<bool> answer = false;
  // An owner means the service is running now. Without one it may still be activatable, that is,
  // started by the bus on first use.
  if (GVariant* owned = bus_call(bus, "NameHasOwner", g_variant_new("(s)", SECRETS_NAME), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    if (has) {
      answer = true;
    } else if (GVariant* names = bus_call(bus, "ListActivatableNames", nullptr, "(as)")) {
      const gchar** list = nullptr;
      // This format allocates only the array; its strings belong to names. So the array alone is
      // freed, and names must outlive the loop.
      g_variant_get(names, "(^a&s)", &list);
      bool found = false;
      for (auto** p = list; p && *p; ++p) found = found || std::strcmp(*p, SECRETS_NAME) == 0;
      g_free(list);
      g_variant_unref(names);
      answer = found;
    } else {
      answer = core::fail("STORE");
    }
  } else {
    answer = core::fail("STORE");
  }
  // The connection was opened for this check alone, so closing it disturbs no other user of the
  // bus.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return answer;
}

// An item that exists but stays locked (the user dismissed the unlock
// prompt, or none could be shown) is an error, never "absent": taking it for
// absent would make the vault create a new master key over the real one.
core::Result<std::optional<std::string>> SecretServiceStore::read(const std::string& entry) {
  ErrorBox e;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
  if (!service) return core::fail("STORE");
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", SERVICE, "entry", entry.c_str(), nullptr);
  // ALL returns every match instead of one, UNLOCK may prompt the user, and LOAD_SECRETS fetches
  // the values the loop below reads.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = attributes ? secret_service_search_sync(service, schema(), attributes, flags, nullptr, &e.error)
                            : nullptr;
  if (attributes) g_hash_table_unref(attributes);
  g_object_unref(service);

  // Any readable item answers; otherwise one that exists but could not be
  // read makes the whole read fail.
  std::optional<std::string> value;
  bool unreadable = e.error || !attributes;
  for (GList* it = items; it && !value; it = it->next) {
    auto* item = SECRET_ITEM(it->data);
    // Yields null for a locked item or one whose secret was not loaded; a secret that is not text
    // gives a null text. Both mark the search as unreadable.
    SecretValue* secret = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    const gchar* text = secret ? secret_value_get_text(secret) : nullptr;
    if (text) value.emplace(text);
    else unreadable = true;
    if (secret) secret_value_unref(secret);  // the last reference wipes libsecret's copy
  }
  core::Result<std::optional<std::string>> answer = std::move(value);
  // One locked and one readable item give the value; a locked one alone gives a failure; no items
  // and no error give an empty optional.
  if (!*answer && unreadable) answer = core::fail("STORE");
  g_list_free_full(items, g_object_unref);
  return answer;
}

core::Status SecretServiceStore::write(const std::string& entry, const std::string& value) {
  // Items hold text; an embedded NUL would silently cut the value.
  if (value.find('\0') != std::string::npos || entry.find('\0') != std::string::npos)
    return core::fail("STORE");
  const std::string label = "VARNEK RELAYDECK " + entry;
  ErrorBox e;
  // An item with the same attributes is updated, not duplicated. The label is only what key
  // managers display.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           value.c_str(), nullptr, &e.error, "service", SERVICE,
                                           "entry", entry.c_str(), nullptr);
  if (!ok || e.error) return core::fail("STORE");
  return {};
}

core::Status SecretServiceStore::remove(const std::string& entry) {
  ErrorBox e;
  // FALSE without an error only means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &e.error, "service", SERVICE, "entry",
                             entry.c_str(), nullptr);
  if (e.error) return core::fail("STORE");
  return {};
}

std::vector<std::string> SecretServiceStore::entry_names() const {
  std::vector<std::string> names;
  ErrorBox e;
  // Asks for neither unlocking nor secrets, so listing names raises no prompt.
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &e.error,
                                             "service", SERVICE, nullptr);
  for (GList* it = items; it; it = it->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(it->data));
    // The name belongs to the table, so it is copied before the table is released.
    if (auto* name = static_cast<const char*>(g_hash_table_lookup(attributes, "entry")))
      names.emplace_back(name);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  std::sort(names.begin(), names.end());
  return names;
}

core::Status SecretServiceStore::remove_all() {
  ErrorBox e;
  // Leaving out the "entry" attribute makes this match every item of the service.
  secret_password_clear_sync(schema(), nullptr, &e.error, "service", SERVICE, nullptr);
  if (e.error) return core::fail("STORE");
  return {};
}

}  // namespace vault
