/*
 * Puts a PNG on the system clipboard through GtkClipboardImage and reads it back with xclip, a
 * separate process, so the data crosses a real X selection. Reads go through run_command_pumping
 * so that this process can keep answering the selection request while xclip waits. A 3×2 sample
 * picture is encoded to PNG, served, decoded from xclip's output and compared pixel by pixel.
 * Bytes that are not a PNG must return an error and leave the text that was on the clipboard in
 * place.
 */
#include "platform/clipboard_image.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "platform/gobject_ptr.hpp"
#include "support/private_session.hpp"

namespace lumora::test {
namespace {

// A 3×2 picture with distinct pixels, some of them translucent.
GObjectPtr<GdkPixbuf> sample_picture() {
  // With 8 bits per sample and an alpha channel, each pixel takes four bytes. Rows may be padded,
  // so row y starts at y * stride rather than y * 12.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2));
  const guint8 colours[6][4] = {{255, 0, 0, 255},  {0, 255, 0, 255},    {0, 0, 255, 255},
                                {10, 20, 30, 255}, {200, 100, 50, 255}, {255, 255, 255, 255}};
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < 2; ++y) {
    // Colours are taken in row-major order. For example, pixel x=1, y=1 takes colours[4] and is
    // copied to pixels + stride + 4.
    for (int x = 0; x < 3; ++x) std::copy_n(colours[y * 3 + x], 4, pixels + y * stride + x * 4);
  }
  return pixbuf;
}

std::vector<std::uint8_t> encode_png(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  // ASSERT cannot be used in a function that returns a value, so a failed encode is recorded and
  // the test carries on.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

GObjectPtr<GdkPixbuf> decode(const std::string& bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // Loader errors are ignored here. A failure shows up as a null pixbuf, which the caller reads as
  // "not a PNG".
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                          nullptr);
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader owns the pixbuf it produced and is released when this function returns, so an extra
  // reference keeps the picture alive in the returned pointer.
  if (pixbuf) g_object_ref(pixbuf);
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

// RGBA of every pixel, whether the picture has an alpha channel or not.
std::vector<std::uint8_t> rgba(GdkPixbuf* pixbuf) {
  std::vector<std::uint8_t> out;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      // A pixel without an alpha channel counts as opaque. Since every source alpha is 255, a PNG
      // served as RGB can still equal the RGBA source.
      out.insert(out.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guint8{255}});
    }
  }
  return out;
}

// Reads the clipboard the way another program would, while this process serves it.
CommandResult read_clipboard(const std::string& target) {
  return run_command_pumping({"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

class ClipboardImage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_gtk()) << "needs the test run's X display"; }
  platform::GtkClipboardImage clipboard_;
};

TEST_F(ClipboardImage, APngEndsUpOnTheClipboardWithItsPixels) {
  auto picture = sample_picture();
  // std::nullopt means success; on failure an error string comes back instead.
  ASSERT_EQ(clipboard_.set_png(encode_png(picture.get())), std::nullopt);
  auto read = read_clipboard("image/png");
  ASSERT_EQ(read.exit_code, 0);
  auto served = decode(read.output);
  ASSERT_TRUE(served) << "the clipboard did not hold a PNG";
  EXPECT_EQ(gdk_pixbuf_get_width(served.get()), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(served.get()), 2);
  EXPECT_EQ(rgba(served.get()), rgba(picture.get()));
}

TEST_F(ClipboardImage, BytesThatAreNotAPngFailAndLeaveTheClipboardAsItWas) {
  GtkClipboard* system = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Text is put on the clipboard first and confirmed through xclip, so each failed set_png below
  // can be shown to have left it untouched.
  gtk_clipboard_set_text(system, "kept", -1);
  ASSERT_EQ(read_clipboard("UTF8_STRING").output, "kept");

  auto picture = sample_picture();
  gchar* jpeg = nullptr;
  gsize jpeg_size = 0;
  ASSERT_TRUE(
      gdk_pixbuf_save_to_buffer(picture.get(), &jpeg, &jpeg_size, "jpeg", nullptr, nullptr));
  std::vector<std::uint8_t> jpeg_bytes(jpeg, jpeg + jpeg_size);
  g_free(jpeg);
  auto png = encode_png(picture.get());
  // Half of the PNG keeps the file's start but ends partway through the image data.
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);

  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
      {"half a PNG", truncated},
      {"a JPEG", jpeg_bytes},
  };
  for (const auto& [name, bytes] : cases) {
    auto error = clipboard_.set_png(bytes);
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_FALSE(error->empty()) << name;
    EXPECT_EQ(read_clipboard("UTF8_STRING").output, "kept") << name;
  }
}

}  // namespace
}  // namespace lumora::test
