#include "platform/desktop_notifications.hpp"

#include <libnotify/notify.h>

#include <memory>

#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// GLib ends the process when the session bus connection it shares closes; a notification
// server or bus going away is no reason for the program to stop.
void keep_running_without_bus() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
}

}  // namespace

struct DesktopNotifications::State {
  std::string app_name;
  std::string desktop_entry;
  bool initialised = false;
  std::optional<bool> markup;  // whether the server reads the body as markup
  std::map<std::int64_t, GObjectPtr<NotifyNotification>> shown;

  void init() {
    if (initialised) return;
    keep_running_without_bus();
    notify_init(app_name.c_str());
    initialised = true;
    markup.reset();
  }

  // Drops the binding to the server: libnotify keeps talking to the unique name it first found,
  // which is dead after a server restart. Ids of the old server mean nothing to a new one, so
  // the notifications go too, released while the old binding still stands (they unhook
  // themselves from it).
  void reset() {
    shown.clear();
    if (initialised) notify_uninit();
    initialised = false;
  }

  bool body_is_markup() {
    if (!markup) {
      GList* caps = notify_get_server_caps();
      if (!caps) return true;  // unknown: escaping is the safe reading
      markup = false;
      for (GList* cap = caps; cap; cap = cap->next) {
        if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
      }
      g_list_free_full(caps, g_free);
    }
    return *markup;
  }

  std::optional<std::string> show_once(NotifyNotification* notification,
                                       const NotificationRequest& request) {
    // Message text is the sender's: a server that reads markup must show it as plain text.
    std::unique_ptr<char, GFree> escaped(
        body_is_markup() ? g_markup_escape_text(request.body.c_str(), -1) : nullptr);
    notify_notification_update(notification, request.title.c_str(),
                               escaped ? escaped.get() : request.body.c_str(), nullptr);
    GErrorHolder error;
    if (notify_notification_show(notification, error.out())) return std::nullopt;
    return std::string(error.message());
  }

  // The notification shown under the request's id (updated in place, so the server replaces
  // it), else a new one.
  GObjectPtr<NotifyNotification> prepare(const NotificationRequest& request) {
    GObjectPtr<NotifyNotification> notification;
    if (request.id) {
      if (auto it = shown.find(*request.id); it != shown.end()) notification = it->second;
    }
    if (!notification) {
      notification = GObjectPtr<NotifyNotification>(
          notify_notification_new(request.title.c_str(), nullptr, nullptr));
      if (request.id) shown[*request.id] = notification;
    }
    notify_notification_set_category(notification.get(), "im.received");
    if (!desktop_entry.empty()) {
      notify_notification_set_hint(notification.get(), "desktop-entry",
                                   g_variant_new_string(desktop_entry.c_str()));
    }
    notify_notification_set_hint(notification.get(), "suppress-sound",
                                 request.silent ? g_variant_new_boolean(TRUE) : nullptr);
    return notification;
  }

  std::optional<std::string> show(const NotificationRequest& request) {
    init();
    auto error = show_once(prepare(request).get(), request);
    if (!error) return std::nullopt;
    // The server may have restarted, or come up since: bind afresh and try once more.
    reset();
    init();
    error = show_once(prepare(request).get(), request);
    if (error) reset();
    return error;
  }

  std::optional<std::string> close(std::int64_t id) {
    auto it = shown.find(id);
    if (it == shown.end()) return std::nullopt;
    auto notification = std::move(it->second);
    shown.erase(it);
    if (!initialised) return std::nullopt;
    GErrorHolder error;
    if (notify_notification_close(notification.get(), error.out())) return std::nullopt;
    return std::string(error.message());
  }
};

DesktopNotifications::DesktopNotifications(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      state_(new State{app_name_, std::move(desktop_entry), false, std::nullopt, {}}) {
  worker_ = std::thread([this] {
    // libnotify's signal handlers then run here too, never beside a call on another thread.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Releasing libnotify's state (in the last job) queues the D-Bus library's own clean-up on
    // this context: run it before the context goes, or that clean-up never happens.
    for (int round = 0; round < 1000 && g_main_context_iteration(context_, FALSE); ++round) {
    }
    delete state_;
    g_main_context_pop_thread_default(context_);
  });
}

DesktopNotifications::~DesktopNotifications() {
  post([this](State& state) {
    state.reset();
    g_main_loop_quit(loop_);
  });
  worker_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void DesktopNotifications::post(std::function<void(State&)> job) {
  struct Job {
    State* state;
    std::function<void(State&)> run;
  };
  // Always queued on the worker's context, never run on the caller's thread (invoke would run
  // it here while the worker has not yet taken its context).
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        platform::guard_callback("notifications", [job] { job->run(*job->state); });
        return G_SOURCE_REMOVE;
      },
      new Job{state_, std::move(job)}, [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void DesktopNotifications::show(NotificationRequest request, Done done) {
  post([request = std::move(request), done = std::move(done)](State& state) {
    done(state.show(request));
  });
}

void DesktopNotifications::close(std::int64_t id, Done done) {
  post([id, done = std::move(done)](State& state) { done(state.close(id)); });
}

}  // namespace lumora::platform
