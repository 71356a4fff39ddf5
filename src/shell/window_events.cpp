/*
 * Connects a window's toolkit and web-view signals to the application's event bus and lifetime. A
 * close request becomes kCloseRequestedEvent when the page listens for it, otherwise the
 * application exits; focus changes become focus and blur events; a new page load drops the old
 * page's listeners and resources; and, with a startup trace requested, finished loads log timing
 * marks to stderr. Each connected handler runs inside guard_callback with the MainWindow as its
 * data.
 */
#include "shell/window_events.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/callback_guard.hpp"
#include "shell/app.hpp"
#include "shell/main_window.hpp"
#include "shell/resource_commands.hpp"

namespace lumora {

namespace {

// Events are addressed by the window's label, the same key forget_window clears on a new load.
bridge::EventTarget window_target(const MainWindow& window) {
  return {bridge::EventTarget::Kind::Window, window.label()};
}

void close_window(MainWindow* window) {
  // The program has one window: when it really closes, the application ends normally.
  window->app().exit(0);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return platform::guard_callback("window", TRUE, [&]() -> gboolean {
    auto* window = static_cast<MainWindow*>(data);
    auto target = window_target(*window);
    if (window->app().events().has_listener(kCloseRequestedEvent, target)) {
      window->app().events().emit(kCloseRequestedEvent, nullptr, target);
    } else {
      close_window(window);
    }
    // Returning TRUE stops the toolkit from destroying the window itself: with a listener the page
    // decides whether to close, without one exit ends the application.
    return TRUE;
  });
}

void on_web_view_close(WebKitWebView*, gpointer data) {
  // The page's own window.close() ends the application directly, without asking listeners.
  platform::guard_callback("window", [&] { close_window(static_cast<MainWindow*>(data)); });
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  return platform::guard_callback("window", FALSE, [&]() -> gboolean {
    auto* window = static_cast<MainWindow*>(data);
    window->app().events().emit(event->in ? kFocusEvent : kBlurEvent, nullptr,
                                window_target(*window));
    // FALSE lets the toolkit's own focus handling run as well.
    return FALSE;
  });
}

void report_startup(WebKitWebView* view) {
  // Start-up measurement: when the first page script ran, in epoch milliseconds.
  webkit_web_view_evaluate_javascript(
      view,
      "(() => { const m = performance.getEntriesByName('lumora:first-script')[0];"
      " return m ? performance.timeOrigin + m.startTime : -1; })()",
      -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        // A failed evaluation yields null and nothing is printed; a missing mark prints -1.
        if (!value) return;
        std::fprintf(stderr, "startup-trace first-script-epoch-ms=%.3f\n",
                     jsc_value_to_double(value));
        std::fflush(stderr);
        g_object_unref(value);
      },
      nullptr);
}

// The page's "lumora:" marks once the chat list first shows rows (never, on the login screen), in
// epoch milliseconds: the painted list and the steps before it.
constexpr const char* kListPaintedScript = R"js(
const stamp = (m) => performance.timeOrigin + m.startTime;
const marks = () => Object.fromEntries(performance.getEntriesByType('mark')
  .filter((m) => m.name.startsWith('lumora:')).map((m) => [m.name, stamp(m)]));
const painted = () => performance.getEntriesByName('lumora:chat-list-painted').length > 0;
if (!painted()) {
  await new Promise((resolve) => {
    const observer = new PerformanceObserver(() => {
      if (painted()) {
        observer.disconnect();
        resolve();
      }
    });
    observer.observe({ entryTypes: ['mark'] });
  });
}
return JSON.stringify(marks());
)js";

void report_list_painted(WebKitWebView* view) {
  // The script awaits the painted mark, so this callback runs only once the chat list shows rows,
  // and never if it does not.
  webkit_web_view_call_async_javascript_function(
      view, kListPaintedScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value) return;
        if (jsc_value_is_string(value)) {
          char* marks = jsc_value_to_string(value);
          std::fprintf(stderr, "startup-trace chat-list-marks=%s\n", marks);
          std::fflush(stderr);
          g_free(marks);
        }
        g_object_unref(value);
      },
      nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  platform::guard_callback("window", [&] {
    auto* window = static_cast<MainWindow*>(data);
    // A new document has none of the old page's listeners, and reads none of its answers.
    if (event == WEBKIT_LOAD_STARTED) {
      window->app().events().forget_window(window->label());
      if (auto* resources = window->app().plugin<ResourceCommands>()) {
        resources->table().close_all();
      }
    }
    // Both reports are requested at each finished load while the variable is set, whatever its
    // value.
    if (event == WEBKIT_LOAD_FINISHED && std::getenv("LUMORA_STARTUP_TRACE")) {
      report_startup(view);
      report_list_painted(view);
    }
  });
}

}  // namespace

void connect_window_events(MainWindow& window) {
  // The window disconnects everything it is the data of before it goes away.
  g_signal_connect(window.gtk_window(), "delete-event", G_CALLBACK(on_delete), &window);
  // One handler serves both focus signals; event->in tells them apart.
  g_signal_connect(window.gtk_window(), "focus-in-event", G_CALLBACK(on_focus), &window);
  g_signal_connect(window.gtk_window(), "focus-out-event", G_CALLBACK(on_focus), &window);
  g_signal_connect(window.web_view(), "close", G_CALLBACK(on_web_view_close), &window);
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed), &window);
}

}  // namespace lumora
