#pragma once
#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::platform {

// The program's well-known name on the session bus, serving org.freedesktop.Application: a
// launcher that honours DBusActivatable hands "lumora:" links over as the arguments of Open, so
// they never appear in any process's command line (where other local users could read them).
// The session bus admits only this user's processes.
class ApplicationBusName {
 public:
  using Activated = std::function<void()>;
  using Opened = std::function<void(std::vector<std::string> uris)>;

  // At most this many URIs of at most this many bytes each are taken from one Open call.
  static constexpr std::size_t kMaxUris = 16;
  static constexpr std::size_t kMaxUriBytes = 4096;

  // Starts owning `name` (a reverse-DNS application id); the object lives at its path form
  // ("/kr/lumora/desktopchat"). Without a session bus nothing is served and nothing fails.
  static std::unique_ptr<ApplicationBusName> own(std::string_view name, Activated on_activate,
                                                 Opened on_open);
  ~ApplicationBusName();
  ApplicationBusName(const ApplicationBusName&) = delete;
  ApplicationBusName& operator=(const ApplicationBusName&) = delete;

  // "kr.lumora.desktopchat" -> "/kr/lumora/desktopchat" (characters other than [A-Za-z0-9_]
  // become "_", as the object path grammar wants).
  static std::string object_path_for(std::string_view name);

 private:
  ApplicationBusName(Activated on_activate, Opened on_open);
  static void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_method_call(GDBusConnection* connection, const gchar* sender,
                             const gchar* object_path, const gchar* interface_name,
                             const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);

  Activated on_activate_;
  Opened on_open_;
  std::string path_;
  guint owner_id_ = 0;
  guint registration_id_ = 0;
  GDBusConnection* connection_ = nullptr;  // borrowed from the bus for the registration
  GDBusNodeInfo* node_ = nullptr;
};

}  // namespace lumora::platform
