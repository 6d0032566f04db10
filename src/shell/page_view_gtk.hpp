// The WebKitGTK web view that shows the panel: the app's origin served from
// the embedded table, the page's invoke bridge, and nothing else. The page
// cannot leave its origin (other navigations are refused; an HTTPS link the
// user follows goes to the desktop's browser), open windows, ask for
// permissions or show developer tools in a release build.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace shell::gtk {

struct PageConfig {
  std::string start_uri;    // relaydeck://app/ or the development server's page
  std::string origin;       // the only origin the view shows and answers
  std::string user_script;  // the injected invoke, holding the per-run token
  // The page's messages (WindowHost::message): false, no answer at all.
  std::function<bool(std::string_view message, std::function<void(std::string)> reply)> message;
  std::function<void(std::string)> open_external;
  std::function<AssetAnswer(std::string_view path)> assets;
  bool developer_tools = false;
};

class PageView {
 public:
  explicit PageView(PageConfig config);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                gpointer self);
  static void on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                       gpointer self);

  bool shows_own_origin(std::string_view uri) const;
  void answer(JSCValue* value, WebKitScriptMessageReply* reply);

  PageConfig config_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace shell::gtk
