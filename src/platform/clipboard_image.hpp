#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumora::platform {

// The image slot of the system clipboard.
class ClipboardImage {
 public:
  virtual ~ClipboardImage() = default;
  // Decodes a PNG file and puts the picture on the clipboard, replacing its contents. Answers the
  // decoder's or the clipboard's error text; on a decoding error the clipboard is left as it was.
  virtual std::optional<std::string> set_png(std::span<const std::uint8_t> png) = 0;
};

// The toolkit's CLIPBOARD selection. The program serves the picture for as long as it runs (or
// until a clipboard manager takes it over). Main thread only.
class GtkClipboardImage final : public ClipboardImage {
 public:
  std::optional<std::string> set_png(std::span<const std::uint8_t> png) override;
};

}  // namespace lumora::platform
