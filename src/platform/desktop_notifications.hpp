#pragma once
#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace lumora::platform {

struct NotificationRequest {
  // A notification with the id of one still shown replaces it; none: always a new one.
  std::optional<std::int64_t> id;
  std::string title;
  std::string body;
  bool silent = false;
};

// Desktop notifications through the freedesktop Notifications service (libnotify). Every call
// into the service runs on a worker thread of its own, in order: a server that owns its name
// but never answers holds a call for 25 s, which must never be the window's thread. The session
// bus is looked up at the first notification, and again after a failure, so a server that
// restarted (or started late) is found.
class DesktopNotifications {
 public:
  // Done callbacks run on the worker thread: nothing on success, else the failure text.
  using Done = std::function<void(std::optional<std::string> error)>;

  // desktop_entry: the id of the program's .desktop file (without ".desktop"), which lets the
  // server show the program's icon and settings for its notifications.
  DesktopNotifications(std::string app_name, std::string desktop_entry);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(NotificationRequest request, Done done);
  // Withdraws the notification shown under that id, if any.
  void close(std::int64_t id, Done done);

 private:
  struct State;
  void post(std::function<void(State&)> job);

  std::string app_name_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  State* state_ = nullptr;  // used on the worker thread only
  std::thread worker_;
};

}  // namespace lumora::platform
