/*
 * Makes a JPEG thumbnail from a JPEG held in memory. The marker walk refuses oversized or
 * many-scan streams before any decoding. A gdk-pixbuf loader then decodes the stream while its
 * size-prepared callback records the full dimensions and asks for a reduced size. The decoded
 * result is rescaled exactly where needed and re-encoded at quality 80. Sizing is the only state
 * the write call and the callback share, and it lives on the stack for the whole load.
 */
#include "jpeg_thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

#include "jpeg_layout.hpp"

namespace lumora::service {

namespace {

struct LoaderDeleter {
  void operator()(GdkPixbufLoader* p) const {
    if (p) g_object_unref(p);
  }
};
struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const {
    if (p) g_object_unref(p);
  }
};

// max_side is the limit asked for, width and height receive the full picture's size, and refused
// marks a picture the callback would not let decode.
struct Sizing {
  int max_side;
  int width = 0;
  int height = 0;
  bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer user) {
  auto* sizing = static_cast<Sizing*>(user);
  sizing->width = width;
  sizing->height = height;
  // A refused picture is shrunk to 1×1 so its decode costs little, and make_thumbnail then fails
  // on refused.
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > kMaxImagePixels) {
    sizing->refused = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
    return;
  }
  const int longest = std::max(width, height);
  if (longest <= sizing->max_side) return;
  // The JPEG decoder picks a reduced scale for this, so the full picture is never in memory.
  const double scale = static_cast<double>(sizing->max_side) / longest;
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale + 0.5)),
                             std::max(1, static_cast<int>(height * scale + 0.5)));
}

}  // namespace

bool make_thumbnail(const std::string& jpeg, int max_side, std::string& thumb, int& width,
                    int& height) {
  const auto layout = jpeg_layout(jpeg);
  if (!layout || static_cast<std::int64_t>(layout->width) * layout->height > kMaxImagePixels ||
      layout->scans > kMaxJpegScans) {
    return false;
  }
  std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
      gdk_pixbuf_loader_new_with_type("jpeg", nullptr));
  if (!loader) return false;
  Sizing sizing{max_side};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);
  GError* err = nullptr;
  const bool wrote = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), &err);
  // If the write already failed, close gets no error pointer, so err is never set twice and is
  // freed only once.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), wrote ? &err : nullptr);
  if (err) g_error_free(err);
  if (!wrote || !closed || sizing.refused) return false;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) return false;
  width = sizing.width;
  height = sizing.height;
  // The decoder may stop at a scale a little above the one asked for: finish exactly.
  const int longest = std::max(width, height);
  // If the decoder gave 500×375 for a 4000×3000 picture, the target is 320×240 and it is scaled;
  // had it given exactly 320×240, it would be referenced instead.
  const double scale = longest > max_side ? static_cast<double>(max_side) / longest : 1.0;
  const int tw = std::max(1, static_cast<int>(width * scale + 0.5));
  const int th = std::max(1, static_cast<int>(height * scale + 0.5));
  // Both branches yield one reference owned here (an added ref or a new scaled copy), which the
  // deleter releases.
  std::unique_ptr<GdkPixbuf, PixbufDeleter> small(
      gdk_pixbuf_get_width(decoded) == tw && gdk_pixbuf_get_height(decoded) == th
          ? GDK_PIXBUF(g_object_ref(decoded))
          : gdk_pixbuf_scale_simple(decoded, tw, th, GDK_INTERP_BILINEAR));
  if (!small) return false;
  gchar* buf = nullptr;
  gsize len = 0;
  if (!gdk_pixbuf_save_to_buffer(small.get(), &buf, &len, "jpeg", nullptr, "quality", "80",
                                 nullptr)) {
    return false;
  }
  // The encoder's buffer is copied into thumb and then freed with g_free.
  thumb.assign(buf, len);
  g_free(buf);
  return true;
}

}  // namespace lumora::service
