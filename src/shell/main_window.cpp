#include "shell/main_window.hpp"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/page_message.hpp"
#include "bridge/page_scripts.hpp"
#include "build_settings.hpp"
#include "config/product.hpp"
#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"
#include "shell/app.hpp"
#include "shell/page_context_menu.hpp"
#include "shell/page_dialogs.hpp"
#include "shell/window_events.hpp"

namespace lumora {

namespace {

std::string page_url(const config::WindowConfig& config) {
  if constexpr (build_settings::kDevBuild) return std::string(build_settings::kDevUrl);
  std::string url(config::kAppOrigin);
  url.append("/").append(config.page);
  return url;
}

bool same_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                     uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

// The UI never leaves its own origin, in no frame: a stray link must not replace the application,
// and an embedded frame must not bring another origin's script into the window.
bool allowed_navigation(std::string_view target) {
  if (same_origin(target, config::kAppOrigin)) return true;
  // The empty documents a frame starts with, and frames written by the page itself.
  if (target == "about:blank" || target == "about:srcdoc") return true;
  return build_settings::kDevBuild &&
         same_origin(target, config::origin_of(build_settings::kDevUrl));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  return platform::guard_callback("window", FALSE, [&]() -> gboolean {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!allowed_navigation(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  });
}

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump();
}

}  // namespace

MainWindow::MainWindow(App& app, const config::WindowConfig& config, WebKitWebContext* context)
    : app_(app), label_(config.label), page_key_(bridge::new_page_key()) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_focus_on_map(window_, config.focus);
  gtk_window_set_role(window_, label_.c_str());

  const auto& icon = app.context().default_window_icon;
  if (!icon.rgba.empty()) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB,
                                                          TRUE, 8, icon.width, icon.height,
                                                          icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(window_, pixbuf.get());
  }

  GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  install_page_scripts(manager.get());

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), build_settings::kDevBuild);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", manager.get(), "settings",
                                           settings.get(), "is-controlled-by-automation",
                                           app.automation() ? TRUE : FALSE, nullptr));
  // The web view fills the window; the announcer sits invisibly over it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view_));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), announcer_.widget());
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), announcer_.widget(), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  connect_window_events(*this);
  connect_page_dialogs(web_view_, window_, app.automation());
  connect_page_context_menu(web_view_);
}

MainWindow::~MainWindow() {
  destroying_ = true;
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (web_view_) {
      g_signal_handlers_disconnect_by_data(web_view_, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web_view_),
                                           this);
    }
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void MainWindow::install_page_scripts(WebKitUserContentManager* manager) {
  for (const auto& script : bridge::page_scripts()) {
    std::string source(script.source);
    // The bridge object carries the label of its window and the key of its calls.
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"'@WINDOW_LABEL@'", label_},
          std::pair<std::string, std::string>{"'@PAGE_KEY@'", page_key_}}) {
      if (auto at = source.find(placeholder); at != std::string::npos) {
        source.replace(at, placeholder.size(), json_string(value));
      }
    }
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "lumora",
                                                                         nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::lumora",
                   G_CALLBACK(on_script_message_cb), this);
}

gboolean MainWindow::on_script_message_cb(WebKitUserContentManager*, JSCValue* message,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  platform::guard_callback(
      "bridge", [&] { static_cast<MainWindow*>(self)->on_script_message(message, reply); });
  return TRUE;
}

void MainWindow::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  JSCContext* js_context = jsc_value_get_context(value);
  g_object_ref(js_context);
  // Answers always go out on the main thread, whichever thread produced them.
  bridge::Reply answer([reply, js_context](bool ok, std::string payload) {
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      bool ok;
      std::string payload;
    };
    auto* pending = new Pending{reply, js_context, ok, std::move(payload)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          // Plain C calls only: nothing here can throw.
          if (p->ok) {
            // The JSON text itself: the page parses it once, and nothing is built here only to
            // be serialised again for the channel.
            JSCValue* result = jsc_value_new_string(p->context, p->payload.c_str());
            webkit_script_message_reply_return_value(p->reply, result);
            g_object_unref(result);
          } else {
            webkit_script_message_reply_return_error_message(p->reply, p->payload.c_str());
          }
          webkit_script_message_reply_unref(p->reply);
          g_object_unref(p->context);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pending);
  });

  bridge::Invocation call;
  // The bridge object posts its call as JSON text; anything else posted to the handler is read as
  // JSON too, so that it is refused for what it holds.
  char* json =
      jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  try {
    call = bridge::read_page_message(json ? json : "null", page_key_, label_);
  } catch (const std::exception& e) {
    g_free(json);
    answer.error(e.what());
    return;
  }
  g_free(json);
  app_.invoke(std::move(call), std::move(answer));
}

void MainWindow::load_and_show() {
  webkit_web_view_load_uri(web_view_, page_url(app_.context().main_window).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

bool MainWindow::unminimize() {
  if (destroying_) return false;
  gtk_window_deiconify(window_);
  return true;
}

bool MainWindow::show() {
  if (destroying_) return false;
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}

bool MainWindow::hide() {
  if (destroying_) return false;
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
}

bool MainWindow::set_focus() {
  if (destroying_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
  // A request that comes over D-Bus (the tray, a second launch) carries no input event. Without a
  // timestamp an X window manager may treat it as focus stealing and only raise the window, so the
  // member's next key would go elsewhere: ask with the server's current time instead.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window_, time);
  // The page, not some other widget of the window, takes the keys.
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  return true;
}

bool MainWindow::set_title(const std::string& title) {
  if (destroying_) return false;
  gtk_window_set_title(window_, title.c_str());
  return true;
}

bool MainWindow::announce(std::string_view text) {
  if (destroying_) return false;
  // An empty text has nothing to say; that is not a failure of the window.
  announcer_.announce(text);
  return true;
}

std::string MainWindow::title() const {
  const char* t = gtk_window_get_title(window_);
  return t ? t : "";
}

bool MainWindow::is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool MainWindow::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool MainWindow::is_maximized() const {
  return gtk_window_is_maximized(window_);
}

bool MainWindow::is_focused() const {
  return gtk_window_has_toplevel_focus(window_);
}

int MainWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

void MainWindow::inner_size(int& width, int& height) const {
  gtk_window_get_size(window_, &width, &height);
}

void MainWindow::outer_position(int& x, int& y) const {
  gtk_window_get_position(window_, &x, &y);
}

void MainWindow::evaluate(const std::string& script) {
  if (destroying_) return;
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace lumora
