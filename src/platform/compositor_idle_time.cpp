/*
 * Asks the GNOME compositor's idle monitor for the idle time with a blocking session-bus call.
 * SessionIdleTime combines this answer with the X11 one, preferring X11.
 */
#include "platform/compositor_idle_time.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

namespace {

constexpr int kCallTimeoutMs = 250;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

}  // namespace

std::optional<std::chrono::milliseconds> CompositorIdleTime::idle() {
  GErrorHolder error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return std::nullopt;
  // Without an owner of the name the bus answers at once; the timeout only bounds a stuck shell.
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, error.out()));
  if (!reply) return std::nullopt;
  std::uint64_t idle_ms = 0;
  // The call already checked the reply against the type (t), so it holds exactly one unsigned
  // 64-bit millisecond count.
  g_variant_get(reply.get(), "(t)", &idle_ms);
  return std::chrono::milliseconds(idle_ms);
}

std::optional<std::chrono::milliseconds> SessionIdleTime::idle() {
  // X11 answers nullopt in a Wayland session, so only then is the compositor asked; on X the bus
  // is never touched.
  if (auto answer = x11_.idle()) return answer;
  return compositor_.idle();
}

}  // namespace lumora::platform
