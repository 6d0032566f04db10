// The main window on Linux: GTK 3 with the WebKitGTK page view, the window
// module's entry. Runs the GTK main loop on the process's main thread until
// the window is closed or the process is asked to stop (SIGINT, SIGTERM).
// Closing it while destinations are sending asks first (the panel's own
// wording); a signal still ends it at once.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>

#include "shell/identity.hpp"
#include "shell/page_view_gtk.hpp"
#include "shell/window_module.hpp"

extern "C" GResource* relaydeck_get_resource(void);

namespace shell {

namespace {

// scheme://host[:port] of an http(s) address, or empty.
std::string origin_of(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.substr(0, scheme.size()) != scheme) continue;
    const auto end = url.find_first_of("/?#", scheme.size());
    if (end == scheme.size()) return {};
    return std::string(url.substr(0, end));
  }
  return {};
}

#if defined(RELAYDECK_RELEASE_BUILD)
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

// "Vas a detener la emisión en N plataformas", as the panel asks it.
std::string stop_question(unsigned n) {
  return "Vas a detener la emisión en " + std::to_string(n) +
         (n == 1 ? " plataforma" : " plataformas");
}

class Window final : public Shell {
 public:
  Window(gtk::PageConfig config, std::function<unsigned()> sending)
      : page_(std::move(config)), sending_(std::move(sending)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_widget_set_name(window_, "main");
    gtk_window_set_title(GTK_WINDOW(window_), std::string(kProductName).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
    GdkGeometry minimum{};
    minimum.min_width = kWindowMinWidth;
    minimum.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
    if (GdkPixbuf* icon =
            gdk_pixbuf_new_from_resource("/com/relaydeck/studio/icon-128.png", nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), page_.widget());
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::on_delete), this);
  }

  ~Window() override {
    drop_question();
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }

  int run(const std::function<void()>& setup) override {
    const guint term = g_unix_signal_add(SIGTERM, &Window::on_signal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, &Window::on_signal, this);
    page_.load();
    gtk_widget_show_all(window_);
    if (setup) setup();
    gtk_main();
    g_source_remove(term);
    g_source_remove(interrupt);
    return 0;
  }

 private:
  // The window goes away at once; the backend then shuts down behind it.
  void close() {
    drop_question();
    gtk_widget_hide(window_);
    gtk_main_quit();
  }

  // The close button while sending: one question, answered in its own dialog
  // (not a nested main loop, so a signal meanwhile still ends everything).
  // "Seguir emitiendo" is the default: Enter, Escape or closing the question
  // keep the show.
  void ask(unsigned n) {
    if (question_) {
      gtk_window_present(GTK_WINDOW(question_));
      return;
    }
    question_ = gtk_message_dialog_new(
        GTK_WINDOW(window_),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", stop_question(n).c_str());
    gtk_window_set_title(GTK_WINDOW(question_), "¿Detener la emisión?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(question_), "%s",
        "Al cerrar la ventana se detiene la emisión y termina VARNEK RELAYDECK.");
    GtkWidget* keep =
        gtk_dialog_add_button(GTK_DIALOG(question_), "_Seguir emitiendo", GTK_RESPONSE_CANCEL);
    gtk_style_context_add_class(gtk_widget_get_style_context(keep), "suggested-action");
    GtkWidget* stop =
        gtk_dialog_add_button(GTK_DIALOG(question_), "_Detener y cerrar", GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(stop), "destructive-action");
    gtk_dialog_set_default_response(GTK_DIALOG(question_), GTK_RESPONSE_CANCEL);
    g_signal_connect(question_, "response", G_CALLBACK(&Window::on_answer), this);
    gtk_widget_show_all(question_);
    gtk_widget_grab_focus(keep);
    gtk_window_present(GTK_WINDOW(question_));
  }

  void drop_question() {
    if (!question_) return;
    GtkWidget* q = question_;
    question_ = nullptr;
    g_signal_handlers_disconnect_by_data(q, this);
    gtk_widget_destroy(q);
  }

  static void on_answer(GtkDialog*, gint response, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->drop_question();
    if (response == GTK_RESPONSE_ACCEPT) w->close();
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    const unsigned sending = w->sending_ ? w->sending_() : 0;
    if (sending > 0)
      w->ask(sending);
    else
      w->close();
    return TRUE;
  }

  static gboolean on_signal(gpointer self) {
    static_cast<Window*>(self)->close();
    return G_SOURCE_CONTINUE;
  }

  gtk::PageView page_;
  std::function<unsigned()> sending_;
  GtkWidget* window_ = nullptr;
  GtkWidget* question_ = nullptr;  // the close question while it is asked
};

Shell* open_window(const WindowHost& host) {
  // The desktop matches the window to its .desktop entry by this class.
  g_set_prgname(std::string(kAppId).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "relaydeck: cannot open the display\n";
    return nullptr;
  }
  g_resources_register(relaydeck_get_resource());

  gtk::PageConfig config;
  config.user_script = host.user_script;
  config.message = host.message;
  config.origin = std::string(kAppOrigin);
  config.start_uri = config.origin + "/";
  if (!kReleaseBuild && !host.dev_url.empty()) {
    const std::string dev_origin = origin_of(host.dev_url);
    if (dev_origin.empty()) {
      std::cerr << "relaydeck: RELAYDECK_DEV_URL must be an http or https address\n";
      return nullptr;
    }
    config.origin = dev_origin;
    config.start_uri = host.dev_url;
  }
  config.open_external = host.open_external;
  config.developer_tools = !kReleaseBuild;
  config.assets = host.assets;
  return new Window(std::move(config), host.sending_outputs);
}

}  // namespace

}  // namespace shell

// The one symbol the module exports (everything else is hidden).
extern "C" __attribute__((visibility("default"))) shell::Shell* relaydeck_open_window(
    const shell::WindowHost& host) {
  static_assert(std::is_same_v<decltype(&relaydeck_open_window), shell::WindowEntry>);
  return shell::open_window(host);
}
