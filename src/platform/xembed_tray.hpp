#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

// A status-area icon for X11 desktops whose panel only speaks the old XEmbed tray protocol
// (no StatusNotifierWatcher). The toolkit object is made the first time the icon is shown.
class XembedTray {
 public:
  // A mouse button on the icon. Right clicks (and Ctrl with the left button) open the menu here
  // and are not reported.
  struct Click {
    enum class Kind { Press, DoublePress, Release };
    Kind kind = Kind::Press;
    unsigned button = 1;
  };
  using MenuFactory = std::function<GtkMenu*()>;
  using ClickHandler = std::function<void(const Click&)>;

  // True when the toolkit runs on an X11 display, where such an icon can live.
  static bool available();

  // rgba: tightly packed rows of width × height pixels. Throws std::invalid_argument when the
  // picture is empty or too short.
  XembedTray(int width, int height, std::span<const std::uint8_t> rgba, std::string tooltip,
             MenuFactory menu, ClickHandler on_click);
  ~XembedTray();
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;

  void set_visible(bool visible);
  bool visible() const { return visible_; }
  // True while a tray on the screen shows the icon.
  bool embedded() const;
  void set_tooltip(const std::string& text);

 private:
  void popup_menu(const GdkEvent* event);
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self);

  GObjectPtr<GdkPixbuf> pixbuf_;
  std::string tooltip_;
  MenuFactory menu_factory_;
  ClickHandler on_click_;
  GObjectPtr<GObject> icon_;  // the GtkStatusIcon
  GObjectPtr<GtkWidget> menu_;
  bool visible_ = false;
};

}  // namespace lumora::platform
