/*
 * Walks a JPEG's marker segments in order without decoding anything. It reads the first frame
 * header for width, height, component count and whether the frame is progressive, and it counts
 * scans by stepping over each scan's entropy-coded data. jpeg_decode_cost then turns that layout
 * into a peak-memory estimate before any decoder is started.
 */
#include "jpeg_layout.hpp"

namespace lumora::service {

namespace {

bool is_frame_marker(unsigned char m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool is_progressive_frame(unsigned char m) {
  return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
}

}  // namespace

std::optional<JpegLayout> jpeg_layout(std::string_view jpeg) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  JpegLayout layout;
  bool framed = false;
  std::size_t i = 2;
  while (i + 2 <= jpeg.size()) {
    // A non-marker byte where a marker should be ends the walk, yet a stream whose frame header
    // was already read still yields its layout.
    if (byte(i) != 0xFF) return framed ? std::optional(layout) : std::nullopt;
    const unsigned char marker = byte(i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;  // markers without a length
      continue;
    }
    if (marker == 0xD9) break;
    // A marker with a length needs four bytes in all, and this is checked before the length is
    // read.
    if (i + 4 > jpeg.size()) break;
    const std::size_t length = (static_cast<std::size_t>(byte(i + 2)) << 8) | byte(i + 3);
    if (length < 2) return framed ? std::optional(layout) : std::nullopt;
    if (marker == 0xDA) {
      if (!framed) return std::nullopt;
      // Counting stops at kMaxJpegScans + 1, which is enough for callers to refuse the stream
      // without walking the rest of it.
      if (++layout.scans > kMaxJpegScans) break;
      // The entropy-coded data runs to the next marker: 0xFF is followed there only by a stuffed
      // 0x00 or a restart marker.
      std::size_t j = i + 2 + length;
      // The search starts past the scan header and stops at the first 0xFF followed by anything
      // but 0x00, a restart marker or another 0xFF; if there is none, j runs to the last byte and
      // the outer loop ends.
      while (j + 1 < jpeg.size()) {
        if (byte(j) == 0xFF) {
          const unsigned char next = byte(j + 1);
          if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF) break;
        }
        ++j;
      }
      i = j;
      continue;
    }
    // Only the first frame header is read; later ones are skipped by their length like any other
    // segment.
    if (is_frame_marker(marker) && !framed) {
      if (length < 8 || i + 10 > jpeg.size()) return std::nullopt;
      layout.height = static_cast<int>((static_cast<unsigned>(byte(i + 5)) << 8) | byte(i + 6));
      layout.width = static_cast<int>((static_cast<unsigned>(byte(i + 7)) << 8) | byte(i + 8));
      layout.components = byte(i + 9);
      layout.progressive = is_progressive_frame(marker);
      if (layout.width <= 0 || layout.height <= 0 || layout.components <= 0) return std::nullopt;
      framed = true;
    }
    i += 2 + length;
  }
  return framed ? std::optional(layout) : std::nullopt;
}

std::int64_t jpeg_decode_cost(const JpegLayout& layout) {
  // For example, 4000×3000 with 3 components is 36,000,000 samples, so baseline costs 4,194,304 +
  // 2,250,000 = 6,444,304 bytes and progressive costs 72,000,000.
  const std::int64_t samples =
      static_cast<std::int64_t>(layout.width) * layout.height * layout.components;
  // Baseline: a band of full rows plus the copy scaled down to at most 1/8 on each side.
  if (!layout.progressive) return 4 * 1024 * 1024 + samples / 16;
  return samples * 2;
}

}  // namespace lumora::service
