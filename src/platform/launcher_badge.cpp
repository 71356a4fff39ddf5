#include "platform/launcher_badge.hpp"

#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

UnityLauncherBadge::UnityLauncherBadge(std::string desktop_entry)
    : app_uri_("application://" + desktop_entry) {
  // Docks go by the app URI; the path only has to be a valid object path of our own.
  object_path_ = "/com/canonical/unity/launcherentry/";
  for (char c : desktop_entry) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    object_path_.push_back(plain ? c : '_');
  }
}

std::optional<std::string> UnityLauncherBadge::set(std::optional<std::int64_t> count) {
  // Taken for every request, not kept: the session bus may have come up after the program.
  GErrorHolder error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return std::string(error.message());

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  if (!g_dbus_connection_emit_signal(
          bus.get(), nullptr, object_path_.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
          g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), error.out())) {
    return std::string(error.message());
  }
  // A signal still queued when the process ends is lost; badge changes are rare, so send now.
  if (!g_dbus_connection_flush_sync(bus.get(), nullptr, error.out())) {
    return std::string(error.message());
  }
  return std::nullopt;
}

}  // namespace lumora::platform
