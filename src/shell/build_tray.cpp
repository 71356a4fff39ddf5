/*
 * Builds the application's tray icon and routes what happens on it to a set of actions.
 * DesktopTray offers a StatusNotifierItem with an exported dbusmenu menu. Where X11 is available
 * it also makes an XEmbed icon with a GTK menu, shown while no host holds the item. Menu choices
 * from either protocol reach handle_tray_menu by item id, and icon clicks reach handle_tray_icon;
 * both work on the TrayActions given to build_tray. The picture is the default window icon or,
 * failing that, one drawn with cairo.
 */
#include "shell/build_tray.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/status_notifier_item.hpp"
#include "platform/xembed_tray.hpp"
#include "shell/app.hpp"
#include "shell/show_main.hpp"
#include "shell/tray_menu.hpp"

namespace lumora {

namespace {

// The name the tray is registered under with App::add_tray.
constexpr const char* kTrayId = "main";
constexpr const char* kTooltip = "루모라 채팅";
// The menu exporter numbers items by itself; hosts (and tests) find an item's id here.
constexpr const char* kStableIdProperty = "x-lumora-id";
// Key under which build_gtk_menu stores each GTK item's id, read back by on_gtk_activated.
constexpr const char* kGtkIdKey = "lumora-tray-id";

// A picture as 8-bit R, G, B, A bytes, four per pixel, row after row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The picture for an application without a window icon: a white capital letter on a plain blue
// square, drawn from rectangles so that it needs no font.
Picture fallback_picture() {
  constexpr int kSize = 192;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owner(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize), cairo_surface_destroy);
  cairo_surface_t* surface = owner.get();
  // A failed creation gives an error surface rather than null, so the status is checked; the
  // exception becomes build_tray's error text.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot draw the fallback tray picture");
  }
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 0.18, 0.42, 0.89);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_rectangle(cr.get(), 60, 40, 24, 112);  // the stem of "L"
    cairo_rectangle(cr.get(), 60, 128, 76, 24);  // its foot
    cairo_fill(cr.get());
  }
  // Flushed before the pixel memory is read directly, so all drawing has landed in it.
  cairo_surface_flush(surface);

  Picture picture{kSize, kSize, {}};
  picture.rgba.reserve(kSize * kSize * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kSize; ++y) {
    // Rows are stride bytes apart, which may exceed kSize * 4; each ARGB32 pixel is one
    // native-endian 32-bit word with alpha in the top byte.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < kSize; ++x) {
      // Opaque everywhere, so the premultiplied channels are the plain ones.
      const std::uint32_t p = row[x];
      // The word is split into R, G, B, A order: 0xFF102030 becomes the bytes 10, 20, 30, FF.
      picture.rgba.insert(picture.rgba.end(),
                          {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                           static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
    }
  }
  return picture;
}

// The configured icon is used only when its buffer holds exactly width × height × 4 bytes, so a
// 32×32 icon needs 4096. A zero or negative size, or a short or long buffer, falls back to the
// drawn picture.
Picture tray_picture(const config::Icon& icon) {
  const auto size = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == size * 4) {
    return {icon.width, icon.height, icon.rgba};
  }
  return fallback_picture();
}

using Choose = std::function<void(const std::string& id)>;

// Makes the exported menu. Items are made in the menu's build order, so the exporter's numbers
// follow it, and assembled in display order.
GObjectPtr<DbusmenuMenuitem> build_dbusmenu(const std::vector<TrayMenuEntry>& menu) {
  // Parents take references of their own; these go when the map does.
  std::map<const TrayMenuEntry*, GObjectPtr<DbusmenuMenuitem>> made;
  // Requires every child to be in made before its submenu is reached; otherwise made.at throws
  // std::out_of_range.
  for (const TrayMenuEntry* entry : tray_menu_build_order(menu)) {
    GObjectPtr<DbusmenuMenuitem> owner(dbusmenu_menuitem_new());
    DbusmenuMenuitem* item = owner.get();
    switch (entry->kind) {
      case TrayMenuEntry::Kind::Separator:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
        break;
      case TrayMenuEntry::Kind::Submenu:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry->label.c_str());
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        for (const auto& child : entry->children) {
          // The parent takes its own reference, so the child lives on after the map drops its one.
          dbusmenu_menuitem_child_append(item, made.at(&child).get());
        }
        break;
      case TrayMenuEntry::Kind::Item:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry->label.c_str());
        // Only plain items get the stable id; the constructor and on_dbusmenu_activated use it to
        // tell choosable items from separators and submenus.
        dbusmenu_menuitem_property_set(item, kStableIdProperty, entry->id.c_str());
        break;
    }
    made[entry] = std::move(owner);
  }
  // Top-level entries go under the root in the order of menu, the order shown.
  GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
  for (const auto& entry : menu) {
    dbusmenu_menuitem_child_append(root.get(), made.at(&entry).get());
  }
  return root;
}

// Builds a fresh GtkMenu, recursing into submenus; each plain item carries its id and calls
// on_activate with data.
GtkWidget* build_gtk_menu(const std::vector<TrayMenuEntry>& entries, GCallback on_activate,
                          gpointer data) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayMenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::Submenu:
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                                  build_gtk_menu(entry.children, on_activate, data));
        break;
      case TrayMenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        // The item owns a copy of the id, freed with g_free when the item is finalized.
        g_object_set_data_full(G_OBJECT(item), kGtkIdKey, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", on_activate, data);
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

// Maps X button numbers 1, 2 and 3; any other, such as 8, becomes NoButton.
TrayIconEvent::Button button_of(unsigned button) {
  switch (button) {
    case 1:
      return TrayIconEvent::Button::Left;
    case 2:
      return TrayIconEvent::Button::Middle;
    case 3:
      return TrayIconEvent::Button::Right;
    default:
      return TrayIconEvent::Button::NoButton;
  }
}

// The tray icon "main": a StatusNotifierItem when the session has a watcher, otherwise an XEmbed
// icon on X11, switching as watchers come and go.
class DesktopTray final : public TrayIcon {
 public:
  // Members initialise in declaration order, so actions_ and menu_ exist before the
  // StatusNotifierItem and its handlers refer to them.
  DesktopTray(const App& app, const Picture& picture, TrayActions actions)
      : actions_(std::move(actions)), menu_(build_dbusmenu(tray_menu())) {
    dbusmenu_menuitem_foreach(
        menu_.get(),
        [](DbusmenuMenuitem* item, gpointer self) {
          if (dbusmenu_menuitem_property_get(item, kStableIdProperty)) {
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_dbusmenu_activated), self);
          }
        },
        this);

    // A StatusNotifierItem failure is kept as text rather than rethrown, so the XEmbed icon can
    // still be tried.
    std::string sni_error;
    try {
      platform::StatusNotifierItem::Options options;
      options.id = app.context().package.identifier;
      options.title = app.context().package.name;
      options.icon = platform::sni_pixmap_from_rgba(picture.width, picture.height, picture.rgba);
      options.tooltip = kTooltip;
      options.menu = menu_.get();
      platform::StatusNotifierItem::Handlers handlers;
      // Coordinates are ignored; activate counts as a left release, which handle_tray_icon turns
      // into show.
      handlers.activate = [this](int, int) {
        icon_event(
            {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::State::Up});
      };
      handlers.secondary_activate = [this](int, int) {
        icon_event(
            {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, TrayIconEvent::State::Up});
      };
      handlers.context_menu = [this](int, int) {
        icon_event(
            {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, TrayIconEvent::State::Up});
      };
      // Hides the XEmbed icon while a host shows the item and shows it again when the host goes;
      // xembed_ is null without an X11 display.
      handlers.hosted = [this](bool hosted) {
        if (xembed_) xembed_->set_visible(!hosted);
      };
      sni_ =
          std::make_unique<platform::StatusNotifierItem>(std::move(options), std::move(handlers));
    } catch (const std::exception& e) {
      sni_error = e.what();
    }

    // Made even when the StatusNotifierItem exists, so it is ready when the watcher goes.
    if (platform::XembedTray::available()) {
      xembed_ = std::make_unique<platform::XembedTray>(
          picture.width, picture.height, picture.rgba, kTooltip,
          [this] {
            // The GTK menu is built anew from tray_menu() each time the icon asks for one.
            return GTK_MENU(build_gtk_menu(tray_menu(), G_CALLBACK(on_gtk_activated), this));
          },
          [this](const platform::XembedTray::Click& click) {
            using Kind = platform::XembedTray::Click::Kind;
            // A DoublePress becomes DoubleClick, a Release state Up, any other state Down. A press
            // of button 3 is Click, Right, Down, which handle_tray_icon ignores.
            icon_event({click.kind == Kind::DoublePress ? TrayIconEvent::Kind::DoubleClick
                                                        : TrayIconEvent::Kind::Click,
                        button_of(click.button),
                        click.kind == Kind::Release ? TrayIconEvent::State::Up
                                                    : TrayIconEvent::State::Down});
          });
      // With an item on the bus the fallback waits for the watcher's answer.
      if (!sni_) xembed_->set_visible(true);
    }

    // With neither protocol available, the message joins the StatusNotifierItem error with the
    // XEmbed reason.
    if (!sni_ && !xembed_) {
      throw std::runtime_error(sni_error + "; no X11 display for an XEmbed tray either");
    }
  }

  // Removes every item handler whose data is this, so a later activation cannot reach a destroyed
  // tray. The members then go in reverse order, xembed_ and sni_ before the menu_ they were given.
  ~DesktopTray() override {
    dbusmenu_menuitem_foreach(
        menu_.get(),
        [](DbusmenuMenuitem* item, gpointer self) {
          g_signal_handlers_disconnect_by_data(item, self);
        },
        this);
  }

  // Both icons get the text, but only the StatusNotifierItem's answer is passed on; with only an
  // XEmbed icon the result is nullopt.
  std::optional<std::string> set_tooltip(const std::string& text) override {
    if (xembed_) xembed_->set_tooltip(text);
    if (sni_) return sni_->set_tooltip(text);
    return std::nullopt;
  }

 private:
  void icon_event(const TrayIconEvent& event) { handle_tray_icon(actions_, event); }

  // An item without the stable id does nothing.
  static void on_dbusmenu_activated(DbusmenuMenuitem* item, guint, gpointer self) {
    platform::guard_callback("tray", [&] {
      if (const gchar* id = dbusmenu_menuitem_property_get(item, kStableIdProperty)) {
        handle_tray_menu(static_cast<DesktopTray*>(self)->actions_, id);
      }
    });
  }

  static void on_gtk_activated(GtkMenuItem* item, gpointer self) {
    platform::guard_callback("tray", [&] {
      // The id is the copy build_gtk_menu attached to the item.
      if (auto* id = static_cast<const gchar*>(g_object_get_data(G_OBJECT(item), kGtkIdKey))) {
        handle_tray_menu(static_cast<DesktopTray*>(self)->actions_, id);
      }
    });
  }

  TrayActions actions_;
  GObjectPtr<DbusmenuMenuitem> menu_;
  std::unique_ptr<platform::StatusNotifierItem> sni_;
  std::unique_ptr<platform::XembedTray> xembed_;
};

}  // namespace

// The lambdas hold app by reference, so the App must outlive these actions and any tray using
// them.
TrayActions tray_actions(App& app) {
  return {
      [&app] { show_main(app); },
      [&app] { app.exit(0); },
      [&app](const nlohmann::json& payload) { app.events().emit("tray", payload); },
  };
}

// "open" and "quit" are handled here; any other id goes to listeners as {"action": id}, so "mute"
// emits {"action":"mute"}. An empty action is skipped.
void handle_tray_menu(const TrayActions& actions, std::string_view id) {
  if (id == "open") {
    if (actions.show) actions.show();
  } else if (id == "quit") {
    if (actions.quit) actions.quit();
  } else if (actions.emit) {
    try {
      actions.emit({{"action", std::string(id)}});
    } catch (const std::exception&) {
      // Nobody to tell: with no page listening the choice is simply lost.
    }
  }
}

void handle_tray_icon(const TrayActions& actions, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.state == TrayIconEvent::State::Up && actions.show) {
    actions.show();
  }
}

std::optional<std::string> build_tray(App& app) {
  return build_tray(app, tray_actions(app));
}

std::optional<std::string> build_tray(App& app, TrayActions actions) {
  try {
    // An exception from drawing the picture or building the tray becomes the returned text;
    // nullopt means the tray was registered.
    const Picture picture = tray_picture(app.context().default_window_icon);
    app.add_tray(kTrayId, std::make_unique<DesktopTray>(app, picture, std::move(actions)));
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void setup_step(App& app) {
  if (auto error = build_tray(app)) {
    std::fprintf(stderr, "[tray] 트레이 생성 실패: %s\n", error->c_str());
  }
}

}  // namespace lumora
