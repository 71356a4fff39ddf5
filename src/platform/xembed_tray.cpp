/*
 * Shows a tray icon through GTK's XEmbed status icon on X11 displays. The constructor only builds
 * a pixbuf; the first set_visible(true) creates the icon and connects its button and popup-menu
 * signals, which report clicks to the ClickHandler or open a menu that the factory builds once and
 * that is reused afterwards.
 */
#include "platform/xembed_tray.hpp"

#include <stdexcept>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>

#include "platform/callback_guard.hpp"
#endif

// GtkStatusIcon is deprecated in GTK 3, yet it is the toolkit's only XEmbed tray client.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace lumora::platform {

namespace {

GtkStatusIcon* status_icon(const GObjectPtr<GObject>& icon) {
  return GTK_STATUS_ICON(icon.get());
}

}  // namespace

// False on any display that is not X11, and always false when GDK has no X11 backend compiled in.
bool XembedTray::available() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

XembedTray::XembedTray(int width, int height, std::span<const std::uint8_t> rgba,
                       std::string tooltip, MenuFactory menu, ClickHandler on_click)
    : tooltip_(std::move(tooltip)), menu_factory_(std::move(menu)), on_click_(std::move(on_click)) {
  // Negative sizes count as 0, making size 0 and the constructor throw; a 16 by 16 picture needs
  // 1024 bytes, and bytes past that are ignored.
  const std::size_t size = static_cast<std::size_t>(width > 0 ? width : 0) *
                           static_cast<std::size_t>(height > 0 ? height : 0) * 4;
  if (size == 0 || rgba.size() < size) throw std::invalid_argument("the tray picture is empty");
  g_autoptr(GBytes) bytes = g_bytes_new(rgba.data(), size);
  // The pixels are copied into the GBytes, so rgba need not outlive the call; rows are width*4
  // bytes with alpha.
  pixbuf_ = GObjectPtr<GdkPixbuf>(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
}

// Disconnecting by data keeps the icon's signals from reaching this tray once it is gone.
XembedTray::~XembedTray() {
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    gtk_status_icon_set_visible(status_icon(icon_), FALSE);
  }
  if (menu_) gtk_widget_destroy(menu_.get());
}

// A new status icon starts visible, so creating it is enough; hiding before the first show creates
// nothing.
void XembedTray::set_visible(bool visible) {
  visible_ = visible;
  if (!icon_) {
    if (!visible) return;
    icon_ = GObjectPtr<GObject>(G_OBJECT(gtk_status_icon_new_from_pixbuf(pixbuf_.get())));
    gtk_status_icon_set_tooltip_text(status_icon(icon_), tooltip_.c_str());
    g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(on_popup_menu), this);
    return;
  }
  gtk_status_icon_set_visible(status_icon(icon_), visible);
}

bool XembedTray::embedded() const {
  return icon_ && gtk_status_icon_is_embedded(status_icon(icon_));
}

void XembedTray::set_tooltip(const std::string& text) {
  tooltip_ = text;
  if (icon_) gtk_status_icon_set_tooltip_text(status_icon(icon_), tooltip_.c_str());
}

void XembedTray::popup_menu(const GdkEvent* event) {
  // Built on first use; the sink takes the floating reference so menu_ owns the menu, and a
  // factory that returns null is asked again next time.
  if (!menu_ && menu_factory_) {
    if (GtkMenu* menu = menu_factory_()) {
      menu_ = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(menu)));
    }
  }
  if (!menu_) return;
  gtk_widget_show_all(menu_.get());
  gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), event);
}

gboolean XembedTray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  return platform::guard_callback("tray", TRUE, [&]() -> gboolean {
    auto* self = static_cast<XembedTray*>(data);
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    // The right button or Ctrl+left only opens the menu, on the single press; their double presses
    // are swallowed.
    if (event->button == 3 || (event->button == 1 && control)) {
      if (event->type == GDK_BUTTON_PRESS) self->popup_menu(reinterpret_cast<GdkEvent*>(event));
      return TRUE;
    }
    Click click;
    // GDK reports a double click as press, release, press, double press, release, so the handler
    // sees Press twice before DoublePress; triple presses are not passed on.
    click.kind = event->type == GDK_2BUTTON_PRESS ? Click::Kind::DoublePress : Click::Kind::Press;
    click.button = event->button;
    if (self->on_click_ && event->type != GDK_3BUTTON_PRESS) self->on_click_(click);
    // Handled here: the toolkit's own activate-on-press stays out of the way.
    return TRUE;
  });
}

gboolean XembedTray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  return platform::guard_callback("tray", TRUE, [&]() -> gboolean {
    auto* self = static_cast<XembedTray*>(data);
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    // Menu clicks get no Release, matching their swallowed presses.
    if (event->button == 3 || (event->button == 1 && control)) return TRUE;
    Click click;
    click.kind = Click::Kind::Release;
    click.button = event->button;
    if (self->on_click_) self->on_click_(click);
    return TRUE;
  });
}

void XembedTray::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
  // The keyboard's menu key on a focused tray icon.
  platform::guard_callback("tray", [&] { static_cast<XembedTray*>(data)->popup_menu(nullptr); });
}

}  // namespace lumora::platform

G_GNUC_END_IGNORE_DEPRECATIONS
