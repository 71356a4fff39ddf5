/*
 * Serves org.freedesktop.Application on the session bus under the program's name. Activate and
 * ActivateAction calls reach the activate callback, and Open calls reach the open callback with a
 * bounded URI list. own builds the object, parses the interface description and asks for the name.
 * When the bus is acquired, on_bus_acquired registers the object once at the path derived from the
 * name and keeps a reference to the connection. Every accepted call is answered before its
 * callback runs, and the destructor undoes registration, ownership, the connection reference and
 * the parsed node.
 */
#include "platform/application_bus_name.hpp"

#include <cstdio>
#include <string>

#include "platform/callback_guard.hpp"

namespace lumora::platform {

namespace {

constexpr const char* kInterface = "org.freedesktop.Application";

// Parsed in own; the one interface it describes is registered as interfaces[0].
constexpr const char* kIntrospection =
    "<node>"
    " <interface name='org.freedesktop.Application'>"
    "  <method name='Activate'>"
    "   <arg type='a{sv}' name='platform_data' direction='in'/>"
    "  </method>"
    "  <method name='Open'>"
    "   <arg type='as' name='uris' direction='in'/>"
    "   <arg type='a{sv}' name='platform_data' direction='in'/>"
    "  </method>"
    "  <method name='ActivateAction'>"
    "   <arg type='s' name='action_name' direction='in'/>"
    "   <arg type='av' name='parameter' direction='in'/>"
    "   <arg type='a{sv}' name='platform_data' direction='in'/>"
    "  </method>"
    " </interface>"
    "</node>";

// Platform data is skipped by passing null for it. The size check counts only stored URIs, so one
// oversized URI is dropped without using up a slot. Example: 20 URIs offered yield at most 16, and
// a 5000-byte one is left out.
std::vector<std::string> bounded_uris(GVariant* parameters) {
  std::vector<std::string> uris;
  GVariantIter* iter = nullptr;
  g_variant_get(parameters, "(as@a{sv})", &iter, nullptr);
  const gchar* uri = nullptr;
  while (iter != nullptr && g_variant_iter_next(iter, "&s", &uri)) {
    if (uris.size() == ApplicationBusName::kMaxUris) break;
    std::string text(uri);
    if (text.size() <= ApplicationBusName::kMaxUriBytes) uris.push_back(std::move(text));
  }
  if (iter != nullptr) g_variant_iter_free(iter);
  return uris;
}

}  // namespace

ApplicationBusName::ApplicationBusName(Activated on_activate, Opened on_open)
    : on_activate_(std::move(on_activate)), on_open_(std::move(on_open)) {}

// Example: "my-app.v2" gives "/my_app/v2"; an empty name gives "/".
std::string ApplicationBusName::object_path_for(std::string_view name) {
  std::string path = "/";
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    path += c == '.' ? '/' : (plain ? c : '_');
  }
  return path;
}

std::unique_ptr<ApplicationBusName> ApplicationBusName::own(std::string_view name,
                                                            Activated on_activate, Opened on_open) {
  std::unique_ptr<ApplicationBusName> self(
      new ApplicationBusName(std::move(on_activate), std::move(on_open)));
  // The path and node are set before the name is requested, because on_bus_acquired reads both.
  self->path_ = object_path_for(name);
  self->node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // A failed parse returns no object; the half-built one is destroyed with its ids still 0, so the
  // destructor releases nothing from the bus.
  if (self->node_ == nullptr) return nullptr;
  const std::string bus_name(name);
  // Replacement is not allowed: a second copy of the program must not take the name away.
  self->owner_id_ =
      g_bus_own_name(G_BUS_TYPE_SESSION, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                     on_bus_acquired, nullptr, nullptr, self.get(), nullptr);
  return self;
}

ApplicationBusName::~ApplicationBusName() {
  // Unregistering comes before releasing the connection, because the registration id belongs to
  // that connection.
  if (registration_id_ != 0 && connection_ != nullptr) {
    g_dbus_connection_unregister_object(connection_, registration_id_);
  }
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  if (connection_ != nullptr) g_object_unref(connection_);
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
}

void ApplicationBusName::on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
  guard_callback("application bus name", [&] {
    auto* self = static_cast<ApplicationBusName*>(data);
    // If acquisition is reported again, the first registration stands.
    if (self->registration_id_ != 0) return;
    // Only method calls are served; the property get and set entries are null.
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    GError* error = nullptr;
    self->registration_id_ = g_dbus_connection_register_object(connection, self->path_.c_str(),
                                                               self->node_->interfaces[0], &vtable,
                                                               self, nullptr, &error);
    if (self->registration_id_ == 0) {
      std::fprintf(stderr, "application bus name: %s\n", error ? error->message : "not registered");
      if (error != nullptr) g_error_free(error);
      return;
    }
    // The reference is taken only after a successful registration, so the destructor's unregister
    // and unref match it.
    self->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  });
}

void ApplicationBusName::on_method_call(GDBusConnection*, const gchar*, const gchar*,
                                        const gchar* interface_name, const gchar* method_name,
                                        GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer data) {
  auto* self = static_cast<ApplicationBusName*>(data);
  const std::string_view interface(interface_name != nullptr ? interface_name : "");
  const std::string_view method(method_name != nullptr ? method_name : "");
  const bool open = method == "Open";
  // The program has no named actions: any activation brings the window forward.
  if (interface != kInterface || (!open && method != "Activate" && method != "ActivateAction")) {
    // Any other interface or method gets UnknownMethod, so the caller sees a D-Bus error rather
    // than no answer.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "unknown method");
    return;
  }
  // The empty reply goes out first, so the caller's answer does not wait on the callback.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  guard_callback("application bus name", [&] {
    if (open) {
      // With a callback unset, the call does nothing beyond the reply already sent.
      if (self->on_open_) self->on_open_(bounded_uris(parameters));
    } else if (self->on_activate_) {
      self->on_activate_();
    }
  });
}

}  // namespace lumora::platform
