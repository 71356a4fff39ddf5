/*
 * Reads the X server's idle time through the MIT-SCREEN-SAVER extension, on a connection opened
 * and closed for each call. A Wayland session, no DISPLAY, no connection, no extension, no info
 * struct or a failed query each answer nullopt.
 */
#include "platform/idle_time.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <glib.h>

#include <cstring>
#include <memory>

namespace lumora::platform {

namespace {

bool wayland_session() {
  const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
  const char* session_type = g_getenv("XDG_SESSION_TYPE");
  // Either a non-empty WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland marks Wayland, even when
  // DISPLAY is also set for Xwayland.
  return (wayland_display && *wayland_display) ||
         (session_type && std::strcmp(session_type, "wayland") == 0);
}

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};

}  // namespace

std::optional<std::chrono::milliseconds> X11IdleTime::idle() {
  if (wayland_session()) return std::nullopt;
  const char* name = g_getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  // Its own short connection: asked rarely, and independent of the toolkit's display.
  std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(name));
  if (!display) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info(XScreenSaverAllocInfo());
  if (!info) return std::nullopt;
  if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) {
    return std::nullopt;
  }
  // The extension already reports idle in milliseconds.
  return std::chrono::milliseconds(info->idle);
}

}  // namespace lumora::platform
