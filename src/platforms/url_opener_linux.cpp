// The desktop portal first: org.freedesktop.portal.OpenURI on the session bus
// takes the address in a D-Bus message, so it appears in no process's
// arguments (the browser the portal starts still gets it on its own command
// line). Only where no portal answers (no session bus, nobody owning the
// name, no reply within the limit) does xdg-open get it, found on PATH and
// started directly (no shell) with the address as its only argument, on
// /dev/null and with no other descriptor of ours. The portal's verdict is its
// request's Response: opened, or cancelled by the user or failed ("BROWSER"
// both, with no second try through xdg-open).
//
// The D-Bus call is GLib's blocking one, on a thread of its own that the
// waiting task owns and cancels: no runtime thread and no GLib main loop is
// tied up. xdg-open's exit is awaited through the child handle's pidfd. Its
// generic fallback may run a browser in the foreground and not return: past
// the limit that one process (the opener, by its pid while it is still
// unreaped; the browser it started stays) is killed and the address counts
// as handed over.
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/child_process.hpp"
#include "core/deadline.hpp"
#include "platforms/url_opener.hpp"

namespace platforms {

namespace {

namespace asio = boost::asio;

constexpr int kPortalLimitMs = static_cast<int>(std::chrono::milliseconds(kOpenerLimit).count());

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view dirs = path;
  while (true) {
    const auto colon = dirs.find(':');
    const auto dir = dirs.substr(0, colon);
    if (!dir.empty()) {  // an empty entry would mean the working directory: never searched
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ec))
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// The session bus as the desktop announces it, or its usual socket in the
// runtime directory; empty when there is none. GLib's own lookup would fall
// back to starting a bus through X11, which an opener must not do.
std::string session_bus_address() {
  if (const char* announced = std::getenv("DBUS_SESSION_BUS_ADDRESS"); announced && *announced)
    return announced;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

enum class PortalAnswer { taken, refused, absent };

// Errors of the bus itself (no such name, method or object, activation
// failed, no reply) and transport failures mean no portal answered; any
// other error is the portal's own refusal.
PortalAnswer classify(GError* error) {
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool bus_error =
      !remote || std::string_view(remote).starts_with("org.freedesktop.DBus.Error.");
  g_free(remote);
  return bus_error ? PortalAnswer::absent : PortalAnswer::refused;
}

// The portal's answer comes in two steps: the call's reply (a request
// handle) and then the request's Response signal (0: opened; 1: the user
// cancelled the chooser; 2: it failed). Both are awaited within the limit;
// a Response still missing by then (a chooser left open) counts as taken.
struct ResponseWait {
  GMainLoop* loop = nullptr;
  std::optional<guint32> response;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* wait = static_cast<ResponseWait*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 response = 2;
  g_variant_get_child(parameters, 0, "u", &response);
  wait->response = response;
  g_main_loop_quit(wait->loop);
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

gboolean quit_when_cancelled(GCancellable*, gpointer loop) {
  return quit_loop(loop);
}

// The handle the portal gives a request made with `token` (its documented
// form), so that its Response is listened for before the call is made.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

guint listen_for_response(GDBusConnection* bus, const std::string& path, ResponseWait& wait) {
  return g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response",
      path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
}

// One OpenURI call on a private connection (not GLib's shared one, so each
// call sees the session as it is now), its signals dispatched on a main
// context of this thread; blocking for at most the limit.
PortalAnswer ask_portal(const std::string& url, GCancellable* cancellable) {
  const std::string address = session_bus_address();
  if (address.empty()) return PortalAnswer::absent;
  const gint64 until = g_get_monotonic_time() + gint64{kPortalLimitMs} * 1000;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  PortalAnswer answer = PortalAnswer::absent;
  ResponseWait wait{g_main_loop_new(context, FALSE), std::nullopt};
  if (bus) {
    static std::atomic<unsigned> requests{0};
    const std::string token = "relaydeck_" + std::to_string(++requests);
    std::string path = request_path(bus, token);
    guint listening = listen_for_response(bus, path, wait);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenURI",
        g_variant_new("(ssa{sv})", "", url.c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kPortalLimitMs, cancellable, &error);
    if (reply) {
      const gchar* handle = nullptr;
      g_variant_get(reply, "(&o)", &handle);
      if (path != handle) {  // an older portal chose the handle itself
        g_dbus_connection_signal_unsubscribe(bus, listening);
        path = handle;
        listening = listen_for_response(bus, path, wait);
      }
      g_variant_unref(reply);
      const gint64 left_ms = std::max<gint64>(0, (until - g_get_monotonic_time()) / 1000);
      GSource* limit = g_timeout_source_new(static_cast<guint>(left_ms));
      g_source_set_callback(limit, quit_loop, wait.loop, nullptr);
      g_source_attach(limit, context);
      GSource* stop = g_cancellable_source_new(cancellable);
      g_source_set_callback(stop, G_SOURCE_FUNC(quit_when_cancelled), wait.loop, nullptr);
      g_source_attach(stop, context);
      if (!wait.response && !g_cancellable_is_cancelled(cancellable)) g_main_loop_run(wait.loop);
      g_source_destroy(stop);
      g_source_unref(stop);
      g_source_destroy(limit);
      g_source_unref(limit);
      answer = !wait.response || *wait.response == 0 ? PortalAnswer::taken : PortalAnswer::refused;
    } else {
      answer = classify(error);
      g_clear_error(&error);
    }
    g_dbus_connection_signal_unsubscribe(bus, listening);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  } else {
    g_clear_error(&error);
  }
  // What the connection still queued here (a late Response) runs while
  // `wait` lives, and changes nothing any more.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_loop_unref(wait.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answer;
}

// The portal call on its own thread; destroying the request cancels the
// call and joins the thread, so neither outlives the task that asked.
class PortalRequest {
 public:
  PortalRequest(asio::any_io_executor ex, std::string url)
      : answers_(std::move(ex), 1), cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, url = std::move(url)] {
      answers_.try_send(boost::system::error_code{}, ask_portal(url, cancellable_));
    });
  }
  ~PortalRequest() {
    g_cancellable_cancel(cancellable_);
    thread_.join();
    g_object_unref(cancellable_);
  }
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;

  core::Task<PortalAnswer> answer() {
    auto [ec, answer] = co_await answers_.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return ec ? PortalAnswer::absent : answer;
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code, PortalAnswer)> answers_;
  GCancellable* cancellable_;
  std::thread thread_;
};

core::Task<PortalAnswer> open_with_portal(std::string url) {
  std::optional<PortalRequest> request;
  try {
    request.emplace(co_await asio::this_coro::executor, std::move(url));
  } catch (const std::system_error&) {
    co_return PortalAnswer::absent;  // no thread for it
  }
  // The call and its Response keep to the limit themselves; this bounds what
  // they do not cover (a bus that accepts the connection and then stalls).
  auto answer =
      co_await core::within(request->answer(), kOpenerLimit + std::chrono::seconds(1), "TIMEOUT");
  co_return answer ? *answer : PortalAnswer::absent;
}

core::Task<core::Status> open_with_xdg_open(std::string url) {
  auto exe = find_on_path("xdg-open");
  if (!exe) co_return core::fail("BROWSER");
  core::ChildProcess::Options quiet;
  quiet.piped = false;  // all three standard streams on /dev/null
  const std::vector<std::string> args{std::move(url)};
  auto opener = core::ChildProcess::spawn(co_await asio::this_coro::executor, *exe, args, quiet);
  if (!opener) co_return core::fail("BROWSER");
  auto status = co_await core::within((*opener)->wait_exit(), kOpenerLimit, "RUNNING");
  if (!status) co_return core::Status{};  // in the foreground: the handle kills and reaps it
  if (*status < 0 || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    co_return core::fail("BROWSER");
  co_return core::Status{};
}

}  // namespace

bool url_opener_present() {
  return !session_bus_address().empty() || find_on_path("xdg-open");
}

core::Task<core::Status> open_url(std::string url) {
  std::string for_portal = url;
  const PortalAnswer answer = co_await open_with_portal(std::move(for_portal));
  if (answer == PortalAnswer::taken) co_return core::Status{};
  if (answer == PortalAnswer::refused) co_return core::fail("BROWSER");
  co_return co_await open_with_xdg_open(std::move(url));
}

}  // namespace platforms
