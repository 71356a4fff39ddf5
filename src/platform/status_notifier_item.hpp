#pragma once
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

// One picture of an item's icon as the tray protocol carries it: 32-bit ARGB pixels, each in
// network byte order (A, R, G, B).
struct SniPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Converts tightly packed RGBA rows (R, G, B, A per pixel) into an SniPixmap.
SniPixmap sni_pixmap_from_rgba(int width, int height, std::span<const std::uint8_t> rgba);

// A status-area icon exported as org.kde.StatusNotifierItem on the session bus, with its menu
// exported through com.canonical.dbusmenu. The item registers with whatever
// org.kde.StatusNotifierWatcher owns its name, and registers again each time a watcher appears.
class StatusNotifierItem {
 public:
  struct Options {
    std::string id;     // the application's identifier
    std::string title;  // the application's name, for hosts that list items
    SniPixmap icon;
    std::string tooltip;
    DbusmenuMenuitem* menu = nullptr;  // the root of the menu; a reference is taken
  };
  struct Handlers {
    std::function<void(int x, int y)> activate;            // primary (left) click
    std::function<void(int x, int y)> secondary_activate;  // middle click
    std::function<void(int x, int y)> context_menu;        // a host that cannot show the menu
    std::function<void(int delta, const std::string& orientation)> scroll;
    // A watcher with a host took the item (true), or there is none, it refused, or it has no
    // host (false); told once at start and then on every change.
    std::function<void(bool hosted)> hosted;
  };

  // Exports the item on the session bus of this moment. Throws std::runtime_error when there is
  // no session bus or the object cannot be exported.
  StatusNotifierItem(Options options, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Changes the ToolTip property and tells hosts (NewToolTip). Answers the error text when the
  // signal cannot be sent.
  std::optional<std::string> set_tooltip(const std::string& text);
  const std::string& tooltip() const { return options_.tooltip; }

  // True while a watcher holds the item's registration and has a host to show it.
  bool hosted() const { return hosted_.value_or(false); }
  const std::string& object_path() const { return path_; }
  const std::string& menu_path() const { return menu_path_; }
  const std::string& unique_name() const { return unique_name_; }

 private:
  void probe_menu();
  void register_with_watcher();
  void check_host();
  void set_hosted(bool hosted);
  GVariant* property(const char* name) const;
  void method_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer);
  static void on_menu_probed(GObject* source, GAsyncResult* result, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_checked(GObject* source, GAsyncResult* result, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant*, gpointer);
  static GVariant* get_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GError**, gpointer);
  static void method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, GDBusMethodInvocation*, gpointer);

  Options options_;
  Handlers handlers_;
  std::string path_;
  std::string menu_path_;
  std::string unique_name_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<GCancellable> cancellable_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  guint host_signal_id_ = 0;
  guint probe_source_id_ = 0;
  unsigned menu_probes_ = 0;
  bool registered_ = false;     // the current watcher accepted the item
  std::optional<bool> hosted_;  // unknown until the first answer about a watcher
};

}  // namespace lumora::platform
