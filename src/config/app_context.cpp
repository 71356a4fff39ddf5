/*
 * Builds the application context from compiled-in constants, the plug-in configuration, the scope
 * patterns and the embedded window icon. The icon is decoded here from PNG into tightly packed
 * RGBA. Decoding problems throw, and the large-stack wrapper turns any thrown exception into a
 * stderr line and an exit status.
 */
#include "config/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "config/plugin_config.hpp"
#include "config/product.hpp"
#include "platform/gobject_ptr.hpp"

namespace lumora::embedded {
std::span<const unsigned char> window_icon_png();
}

namespace lumora::config {

namespace {

Icon decode_window_icon() {
  auto png = embedded::window_icon_png();
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GErrorHolder error;
  // One error holder serves all three loader calls; the condition stops at the first failure, so
  // the message belongs to that call.
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out())) {
    throw std::runtime_error(std::string("cannot decode the window icon: ") + error.message());
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // Only 8-bit RGB is accepted, because the copy below reads exactly one byte per channel.
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    throw std::runtime_error("the window icon is not an 8-bit RGB image");
  }
  Icon icon;
  icon.width = gdk_pixbuf_get_width(pixbuf);
  icon.height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  icon.rgba.reserve(static_cast<std::size_t>(icon.width) * icon.height * 4);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      // Rows are rowstride bytes apart, which can be more than width times channels, so each pixel
      // is addressed by row and column. A 3-channel source gets alpha 255. Example: a 2×1 RGB
      // image yields 8 output bytes.
      const guint8* p = pixels + y * stride + x * channels;
      icon.rgba.insert(icon.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guint8{255}});
    }
  }
  return icon;
}

}  // namespace

ApplicationContext materialize_context() {
  ApplicationContext context;
  context.package = {std::string(kPackageName), std::string(kVersion), std::string(kIdentifier)};
  context.main_window = kMainWindow;
  context.plugins = plugin_config();
  context.http_scope = bridge::Scope::from_patterns(http_scope_patterns());
  context.opener_scope = bridge::Scope::from_patterns(opener_scope_patterns());
  context.default_window_icon = decode_window_icon();
  context.assets = assets::asset_table();
  return context;
}

ApplicationContext materialize_context_on_large_stack() {
  struct Job {
    std::optional<ApplicationContext> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  // Exceptions are caught inside the thread body, because one escaping a thread start routine
  // would end the process; the text is carried back through job instead.
  auto body = [](void* raw) -> void* {
    auto* j = static_cast<Job*>(raw);
    try {
      j->context = materialize_context();
    } catch (const std::exception& e) {
      j->error = e.what();
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  // Joining before reading job makes the thread's writes visible and keeps job, which lives on
  // this stack, alive for the whole run.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "generated application context failed during creation: %s\n",
                 job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace lumora::config
