#include "platform/clipboard_image.hpp"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

std::optional<std::string> GtkClipboardImage::set_png(std::span<const std::uint8_t> png) {
  GErrorHolder error;
  // PNG only: the page always sends PNG, and other decoders have no business with this input.
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", error.out()));
  if (!loader) return std::string(error.message());
  const bool written =
      png.empty() || gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out());
  // Closing is needed in every case; the first error is the one worth reporting.
  GErrorHolder close_error;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
  if (!written) return std::string(error.message());
  if (!closed) return std::string(close_error.message());
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return std::string("the image could not be decoded");

  GdkDisplay* display = gdk_display_get_default();
  GtkClipboard* clipboard =
      display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clipboard) return std::string("no clipboard is available (no display)");
  gtk_clipboard_set_image(clipboard, pixbuf);
  return std::nullopt;
}

}  // namespace lumora::platform
