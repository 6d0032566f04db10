/*
 * Hosts the panel's web view and stands between the page and the rest of the program. The
 * constructor sets up the context, the scheme handler, the injected script and the message channel
 * before it creates the view that uses them; load() then opens the start page. Asset requests are
 * answered within their callback from config_.assets. A script message goes through on_message and
 * answer() to config_.message, and its reply travels back in a PendingReply, sent on the main
 * context. Navigation, menu, permission and crash signals reach static handlers, which get the
 * PageView as their data pointer.
 */
#include "shell/page_view_gtk.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/identity.hpp"

namespace shell::gtk {

namespace {

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// One answer on its way back to the page; replies are sent on the shell's
// thread, whichever thread the command finished on.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;

  // Takes its own references, as the reply may have to outlive the signal handler that delivered
  // it; the destructor gives them back.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send() {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Takes ownership of `pending`. On the thread that owns the default main context the send runs
// inside this call; from another thread it is queued while the loop runs. The destroy callback
// deletes the object after the send, so the caller must not touch it afterwards.
void send_on_main_thread(PendingReply* pending) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<PendingReply*>(data)->send();
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<PendingReply*>(data); });
}

}  // namespace

PageView::PageView(PageConfig config) : config_(std::move(config)) {
  context_ = webkit_web_context_new();
  // The page's process runs confined (bubblewrap): no file system, no session bus.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &PageView::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure, so the page may fetch HTTPS without mixed-content blocking; CORS
  // enabled, so module scripts of the page's own origin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content_ = webkit_user_content_manager_new();
  // WebKit's patterns name no port; the origin check on every message does.
  std::string allow = config_.origin;
  if (const auto host = allow.find("://"); host != std::string::npos) {
    const auto port = allow.find(':', host + 3);
    if (port != std::string::npos) allow.erase(port);
  }
  allow += "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(config_.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kMessageHandler);
  // Connected before the handler is registered, so that no message can arrive without a listener.
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&PageView::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(),
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config_.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, "settings", settings,
                                       nullptr));
  g_object_unref(settings);
  // A new widget starts with a floating reference. Sinking it makes that reference ours, so the
  // view survives removal from a container and the destructor's unref has its match.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageView::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&PageView::on_context_menu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&PageView::on_permission), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageView::on_crash), this);
}

PageView::~PageView() {
  // Others may still hold references to these objects, so the signals are cut before the unrefs; a
  // later signal would otherwise call into a destroyed PageView.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(
      content_, std::string(kMessageHandler).c_str());
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void PageView::load() {
  webkit_web_view_load_uri(view_, config_.start_uri.c_str());
}

bool PageView::shows_own_origin(std::string_view uri) const {
  return uri == config_.origin || starts_with(uri, config_.origin + "/");
}

// Every path of the embedded table on the app's origin; nothing from disk.
void PageView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string own = std::string(kAppOrigin) + "/";
  AssetAnswer answer;
  if (uri != kAppOrigin && !starts_with(uri, own)) {
    answer = {};  // another host under our scheme
  } else if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    answer = {405, "text/plain; charset=utf-8", "method not allowed"};
  } else {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null or empty path asks for the root.
    answer = self->config_.assets(path && *path ? path : "/");
  }

  // g_bytes_new copies the body, so the stream stays readable after `answer` is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  // The response's own content type gets the bare MIME type, the header below the full text:
  // "text/plain; charset=utf-8" is cut to "text/plain". Without a semicolon, find returns npos and
  // substr keeps everything.
  const std::string_view type = answer.content_type;
  webkit_uri_scheme_response_set_content_type(response,
                                              std::string(type.substr(0, type.find(';'))).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : kSecurityHeaders)
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own handling
  // Only navigation and new-window decisions get this far, and both are navigation policy
  // decisions, so the cast holds.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool inline_frame = uri == "about:blank" || uri == "about:srcdoc";
  // New-window requests fail this test even for the app's own origin, so they never open a second
  // view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (self->shows_own_origin(uri) || inline_frame)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links the user follows to the web open in the browser; anything a script
  // asks for without a gesture is just refused.
  if (starts_with(uri, "https://") && webkit_navigation_action_is_user_gesture(action) &&
      self->config_.open_external)
    self->config_.open_external(uri);
  // Also reached after a link was handed to the browser, so the view itself stays where it is.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean PageView::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<PageView*>(data)->answer(value, reply);
  return TRUE;
}

// Hands on only messages of the app's own origin in the main frame, which
// alone holds the token. Anything unanswered falls to WebKit's automatic
// empty reply.
void PageView::answer(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* shown = webkit_web_view_get_uri(view_);
  // The URI is null until something has been loaded.
  if (!shown || !shows_own_origin(shown) || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message(text);
  g_free(text);
  // Freed on the shell's thread once sent, or here when there is no answer.
  auto* pending = new PendingReply(reply, jsc_value_get_context(value));
  // When this returns true, the callback must run exactly once, now or later and on whichever
  // thread: it passes `pending` to the sender that deletes it, and without the call the object
  // would leak. It may already be gone when message returns. When this returns false, the callback
  // must never run, since the object is deleted below.
  const bool answers = config_.message(message, [pending](std::string answer) {
    pending->text = std::move(answer);
    send_on_main_thread(pending);
  });
  if (!answers) delete pending;
}

gboolean PageView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
  // Removing an item changes the menu's own list, so the loop walks a shallow copy; freeing the
  // copy leaves the items alone.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    // Separators carry neither action, so they are removed too.
    if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_PASTE)
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

gboolean PageView::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A crashed page must not leave a producer with an empty window mid-show.
void PageView::on_crash(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended by a call from this program, not by a crash, so reloading would undo it.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Goes back to the start page, whatever the page's address was before the crash.
  static_cast<PageView*>(data)->load();
}

}  // namespace shell::gtk
