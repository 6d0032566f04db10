/*
 * Puts a one-method OpenURI object on a bus connection and keeps a list of the addresses it is
 * asked to open. The constructor connects, registers the object and takes the bus name on the
 * caller's thread, then starts a thread that runs the main loop, where on_call handles each call.
 * The address list is shared between the two threads under a mutex, while the refusal flag and
 * response code are atomics. A test sets those first, triggers a call, then uses wait_for_uris
 * before it reads the list.
 */
#include "fake_portal.hpp"

#include <stdexcept>

#include "eventually.hpp"

namespace accounts_test {

namespace {

// GDBus checks incoming calls against this description and rejects a wrong signature itself, so
// on_call can unpack (ssa{sv}) without testing the types.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.OpenURI'>"
    "<method name='OpenURI'><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='s' name='uri' direction='in'/><arg type='a{sv}' name='options' direction='in'/>"
    "<arg type='o' name='handle' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

GVariant* version(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GError**, gpointer) {
  return g_variant_new_uint32(4);
}

bool own_name(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // Without queueing, a name that another connection holds gives 3 (exists), which counts as
  // failure here just like a failed call.
  return result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
}

}  // namespace

FakePortal::FakePortal(const std::string& address) : context_(g_main_context_new()) {
  // The connection dispatches on this context: calls arrive on our thread.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  // The message-bus flag makes GDBus say Hello and get a unique name; RequestName needs that.
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GDBusNodeInfo* node = bus_ ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
  static const GDBusInterfaceVTable vtable{on_call, version, nullptr, {}};
  if (node) {
    registration_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop",
                                          node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
  }
  g_main_context_pop_thread_default(context_);
  // A zero registration covers a failed connection, unparsed XML and a failed registration alike,
  // and the && keeps own_name from running on a null bus_. The object is registered before the
  // name is taken, so a client that sees the name also finds the object.
  const bool owned = registration_ != 0 && own_name(bus_, "org.freedesktop.portal.Desktop");
  g_clear_error(&error);
  // A constructor that throws gets no destructor call, so its references are dropped here; loop
  // and thread do not exist yet.
  if (!owned) {
    if (bus_) g_object_unref(bus_);
    g_main_context_unref(context_);
    throw std::runtime_error("the fake portal could not take its name");
  }
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

FakePortal::~FakePortal() {
  g_main_loop_quit(loop_);
  // Joining comes before the teardown, so no on_call is still using this object or the connection.
  thread_.join();
  g_dbus_connection_unregister_object(bus_, registration_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakePortal::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakePortal*>(data);
  if (std::string(method) != "OpenURI") {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  const gchar* parent = nullptr;
  const gchar* uri = nullptr;
  GVariant* options = nullptr;
  // "&s" borrows pointers from parameters, while "@a{sv}" yields a new reference that must be
  // released.
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &uri, &options);
  const gchar* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  std::string sender = g_dbus_method_invocation_get_sender(invocation);
  // A sender ":1.42" becomes "1_42", which with no handle_token gives the handle
  // .../request/1_42/t.
  sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  // The handle is built first because token may point into options.
  g_variant_unref(options);
  {
    // Recorded before the refusal test, so refused calls show up in uris() too.
    std::lock_guard lock(self->mutex_);
    self->uris_.emplace_back(uri);
  }
  if (self->refuse_) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.portal.Error.NotAllowed", "not allowed");
    return;
  }
  // Returning the value consumes the invocation, which owns the sender string, so the signal needs
  // this copy.
  const std::string caller = g_dbus_method_invocation_get_sender(invocation);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  if (self->response_ < 0) return;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  // Sent after the reply on the same connection, so the caller has its handle before the Response.
  // It goes to that caller alone, with an empty result dictionary; g_variant_new consumes the
  // builder.
  g_dbus_connection_emit_signal(
      self->bus_, caller.c_str(), handle.c_str(), "org.freedesktop.portal.Request", "Response",
      g_variant_new("(ua{sv})", static_cast<guint32>(self->response_.load()), &results), nullptr);
}

std::vector<std::string> FakePortal::uris() {
  std::lock_guard lock(mutex_);
  return uris_;
}

// More than n addresses also satisfies the wait; each check takes the lock through uris().
bool FakePortal::wait_for_uris(std::size_t n, std::chrono::milliseconds limit) {
  return test_support::eventually([&] { return uris().size() >= n; }, limit);
}

}  // namespace accounts_test
