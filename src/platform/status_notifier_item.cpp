/*
 * Publishes a tray icon as a StatusNotifierItem object on the session bus and exports its menu
 * through a dbusmenu server at a path below it. Construction exports both, then probe_menu polls
 * the item's own menu until it answers, and only then starts watching the watcher's bus name. Each
 * time a watcher appears the item registers, asks whether a host is present, and asks again on the
 * watcher's host signals; set_hosted reports changes to the hosted handler. Property reads and
 * method calls arrive through static callbacks that forward to the instance given as user data,
 * and one cancellable ties every pending call to the item's lifetime.
 */
#include "platform/status_notifier_item.hpp"

#include <stdexcept>

#include "platform/callback_guard.hpp"

namespace lumora::platform {

namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Introspection data for the exported object; GDBus checks incoming calls against these argument
// types, so method_call can unpack each method's parameters with a fixed format.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A null result makes the constructor throw before anything is exported.
GDBusInterfaceInfo* interface_info() {
  // Parsed once; the description lives as long as the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

// Builds the a(iiay) list the pixmap properties carry: one (width, height, bytes) entry for a
// non-empty pixmap, and an empty list for null or zero-sized ones, returned as a new floating
// value.
GVariant* pixmaps(const SniPixmap* pixmap) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (pixmap && pixmap->width > 0 && pixmap->height > 0) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap->argb.data(),
                                                pixmap->argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", pixmap->width, pixmap->height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Items in one process need paths of their own (tests make several one after the other).
unsigned next_item_number() {
  static unsigned counter = 0;
  return ++counter;
}

}  // namespace

// Returns an empty pixmap (0 by 0, no bytes) for non-positive sizes or too few input bytes, and
// ignores extra bytes. Each pixel's alpha moves to the front: RGBA 10,20,30,255 becomes ARGB
// 255,10,20,30.
SniPixmap sni_pixmap_from_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  SniPixmap pixmap;
  if (width <= 0 || height <= 0) return pixmap;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A 2 by 2 picture needs at least 16 bytes; with 15 the result stays empty.
  if (rgba.size() < count * 4) return pixmap;
  pixmap.width = width;
  pixmap.height = height;
  pixmap.argb.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = &rgba[i * 4];
    std::uint8_t* out = &pixmap.argb[i * 4];
    out[0] = in[3];
    out[1] = in[0];
    out[2] = in[1];
    out[3] = in[2];
  }
  return pixmap;
}

// Every export, subscription and call below gets this as user data, so the item must stay at one
// address for its whole life; copying is deleted, which also leaves no implicit move.
StatusNotifierItem::StatusNotifierItem(Options options, Handlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {
  GErrorHolder error;
  // The menu exporter works on the shared session connection, and a host finds the item and
  // its menu under the same bus name, so the item uses that connection too.
  bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_) throw std::runtime_error(std::string("no session bus: ") + error.message());
  if (g_dbus_connection_is_closed(bus_.get()))
    throw std::runtime_error("the session bus is closed");
  if (!interface_info()) throw std::runtime_error("bad item interface description");
  unique_name_ = g_dbus_connection_get_unique_name(bus_.get());

  // The counter gives each item in the process its own object path, such as
  // /org/lumora/StatusNotifierItem/1 with its menu at /org/lumora/StatusNotifierItem/1/menu, which
  // the Menu property announces.
  const std::string base = "/org/lumora/StatusNotifierItem/" + std::to_string(next_item_number());
  path_ = base;
  menu_path_ = base + "/menu";

  // No set_property handler is given because every property is read-only; the vtable is static so
  // it outlives every registration.
  static const GDBusInterfaceVTable vtable = {method_call_cb, get_property_cb, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_.get(), path_.c_str(), interface_info(),
                                                 &vtable, this, nullptr, error.out());
  if (object_id_ == 0) {
    throw std::runtime_error(std::string("cannot export the tray item: ") + error.message());
  }

  // Without a menu in the options the server has no root.
  menu_server_ = GObjectPtr<DbusmenuServer>(dbusmenu_server_new(menu_path_.c_str()));
  if (options_.menu) dbusmenu_server_set_root(menu_server_.get(), options_.menu);

  // The cancellable covers every call the item makes. The subscription that follows matches any
  // signal the watcher sends on its path; on_watcher_signal filters them and ignores them until a
  // registration has succeeded.
  cancellable_ = GObjectPtr<GCancellable>(g_cancellable_new());
  // A watcher without any host shows nothing: such a watcher counts as none.
  host_signal_id_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
  // Watching the watcher's name waits for this probe; on_menu_probed starts it.
  probe_menu();
}

void StatusNotifierItem::probe_menu() {
  // The menu exporter takes the bus on a worker thread and exports its object some time later;
  // a host that saw the item first would find no menu at the path the item names. Ask ourselves
  // over the bus until the menu answers, then look for a watcher.
  g_dbus_connection_call(bus_.get(), unique_name_.c_str(), menu_path_.c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 2000, cancellable_.get(), on_menu_probed, this);
}

// The cancelled check comes before data is used, because after destruction it points at a freed
// item.
void StatusNotifierItem::on_menu_probed(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorHolder error;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (!reply && g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<StatusNotifierItem*>(data);
  // The counter is bumped before the compare, so at most 100 probes go out: the first plus 99
  // retries, each 20 ms plus the call's own time after the last.
  constexpr unsigned kMaxProbes = 100;  // 20 ms apart: a menu missing after 2 s is not waited for
  if (!reply && ++self->menu_probes_ < kMaxProbes) {
    // The lambda clears the id as it fires, so the destructor never removes a source that has
    // already run.
    self->probe_source_id_ = g_timeout_add(
        20,
        [](gpointer item) {
          auto* s = static_cast<StatusNotifierItem*>(item);
          s->probe_source_id_ = 0;
          s->probe_menu();
          return G_SOURCE_REMOVE;
        },
        self);
    return;
  }
  // Reached once the menu answered or the retries ran out. GIO calls on_watcher_appeared or
  // on_watcher_vanished once the name's state is known, so the first hosted report comes from
  // here.
  self->watch_id_ =
      g_bus_watch_name_on_connection(self->bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, self, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes each outstanding call finish with G_IO_ERROR_CANCELLED, and every
  // finish callback returns on that before touching the item.
  g_cancellable_cancel(cancellable_.get());
  if (probe_source_id_) g_source_remove(probe_source_id_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (host_signal_id_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signal_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  // The item usually goes with the process ("종료" in its own menu): let the host have the
  // answers already given before the connection dies with us.
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

// options_ changes before the signal, so a host that re-reads ToolTip on NewToolTip sees the new
// text; the null destination broadcasts the signal.
std::optional<std::string> StatusNotifierItem::set_tooltip(const std::string& text) {
  options_.tooltip = text;
  GErrorHolder error;
  if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kInterface, "NewToolTip",
                                     nullptr, error.out())) {
    return std::string(error.message());
  }
  return std::nullopt;
}

// The reply lands in on_registered, bounded by the 5 s timeout and the shared cancellable.
void StatusNotifierItem::register_with_watcher() {
  // Registering by object path: the watcher takes the bus name from the sender.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", path_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(), on_registered, this);
}

// Reads the watcher's IsStatusNotifierHostRegistered property; with the expected reply type (v),
// any other shape arrives as an error, which on_host_checked treats as a host being present.
void StatusNotifierItem::check_host() {
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(), on_host_checked, this);
}

// While hosted_ is unknown the first call always passes the check and reaches the handler, true or
// false; after that only changes are reported.
void StatusNotifierItem::set_hosted(bool hosted) {
  if (hosted_ == hosted) return;  // compares false while still unknown
  hosted_ = hosted;
  if (handlers_.hosted) handlers_.hosted(hosted);
}

// Each appearance, including a new owner taking the name, registers again.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                             gpointer self) {
  platform::guard_callback(
      "tray", [&] { static_cast<StatusNotifierItem*>(self)->register_with_watcher(); });
}

// Called when the name is absent at the start as well as when its owner leaves, so a session
// without a watcher reports hosted false once.
void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  platform::guard_callback("tray", [&] {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // A registration still on its way went to the watcher that is gone.
    g_cancellable_cancel(self->cancellable_.get());
    // A fresh cancellable is needed because calls given the cancelled one would fail at once.
    self->cancellable_ = GObjectPtr<GCancellable>(g_cancellable_new());
    self->registered_ = false;
    self->set_hosted(false);
  });
}

// A failed or refused registration leaves registered_ false and reports hosted false; success goes
// on to the host question.
void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  platform::guard_callback("tray", [&] {
    GErrorHolder error;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (!reply && g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->registered_ = reply != nullptr;
    if (self->registered_) {
      self->check_host();
    } else {
      self->set_hosted(false);
    }
  });
}

void StatusNotifierItem::on_host_checked(GObject* source, GAsyncResult* result, gpointer data) {
  platform::guard_callback("tray", [&] {
    GErrorHolder error;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (!reply && g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // A watcher that cannot say is trusted to show the item.
    bool host = true;
    if (reply) {
      // Only a boolean inside the variant decides; any other type keeps the default true.
      g_autoptr(GVariant) value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
    }
    auto* self = static_cast<StatusNotifierItem*>(data);
    // An answer arriving after the registration was lost is dropped.
    if (self->registered_) self->set_hosted(host);
  });
}

// Any watcher signal whose name starts with StatusNotifierHost leads to a fresh question to the
// watcher instead of reading the signal's arguments.
void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*,
                                           const gchar*, const gchar* signal, GVariant*,
                                           gpointer data) {
  platform::guard_callback("tray", [&] {
    auto* self = static_cast<StatusNotifierItem*>(data);
    if (self->registered_ && g_str_has_prefix(signal, "StatusNotifierHost")) self->check_host();
  });
}

// Returns a new floating value per read, or null for any other name, which get_property_cb turns
// into an UnknownProperty error. Only Id, Title, IconPixmap, ToolTip and Menu carry item data; the
// rest are fixed.
GVariant* StatusNotifierItem::property(const char* name) const {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(options_.id.c_str());
  if (n == "Title") return g_variant_new_string(options_.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(&options_.icon);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(nullptr);
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" ||
      n == "AttentionIconName" || n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") {
    // The ToolTip structure is icon name, icon pixmaps, title and description; the text fills the
    // title and the other fields stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), options_.tooltip.c_str(), "");
  }
  // Left clicks come to us as Activate; the host opens the menu itself on a right click.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(menu_path_.c_str());
  return nullptr;
}

// Every method gets an empty reply, whether a handler is set or not.
void StatusNotifierItem::method_call(const char* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  // Answer first: a handler may take its time (showing a window), the host should not wait.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Scroll is the only method taking (is); the orientation is borrowed from parameters and becomes
  // a std::string for the handler.
  if (m == "Scroll") {
    gint32 delta = 0;
    const gchar* orientation = "";
    g_variant_get(parameters, "(i&s)", &delta, &orientation);
    if (handlers_.scroll) handlers_.scroll(delta, orientation);
    return;
  }
  // Activate, SecondaryActivate and ContextMenu all take (ii), so one unpack serves all three.
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  if (m == "Activate" && handlers_.activate) handlers_.activate(x, y);
  if (m == "SecondaryActivate" && handlers_.secondary_activate) {
    handlers_.secondary_activate(x, y);
  }
  if (m == "ContextMenu" && handlers_.context_menu) handlers_.context_menu(x, y);
}

// GDBus calls this with the item as user data; a null value from property() becomes the error
// reply.
GVariant* StatusNotifierItem::get_property_cb(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* name, GError** error,
                                              gpointer self) {
  GVariant* value = platform::guard_callback("tray", static_cast<GVariant*>(nullptr), [&] {
    return static_cast<const StatusNotifierItem*>(self)->property(name);
  });
  if (!value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

// Forwards every method call of the exported object to the instance given as user data.
void StatusNotifierItem::method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  platform::guard_callback("tray", [&] {
    static_cast<StatusNotifierItem*>(self)->method_call(method, parameters, invocation);
  });
}

}  // namespace lumora::platform
