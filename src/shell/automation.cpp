/*
 * Lets a WebDriver session drive the application. enable_automation allows automation on the web
 * context and waits for a session to start. When one starts, it gets the package name and version,
 * and each request for a web view is answered with the main window's existing view. Both callbacks
 * reach the App through their user data.
 */
#include "shell/automation.hpp"

#include <string>

#include "platform/callback_guard.hpp"
#include "shell/app.hpp"
#include "shell/main_window.hpp"

namespace lumora {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return platform::guard_callback<WebKitWebView*>("automation", nullptr, [&]() -> WebKitWebView* {
    auto* app = static_cast<App*>(data);
    MainWindow* window = app->window(app->context().main_window.label);
    // Answers nullptr when no window has the main window's label.
    return window ? window->web_view() : nullptr;
  });
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  platform::guard_callback("automation", [&] {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().package.name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // A version such as "2.5" fills only major and minor; any part that does not parse stays 0.
    std::sscanf(app->context().package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
  });
}

}  // namespace

void enable_automation(App& app, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace lumora
