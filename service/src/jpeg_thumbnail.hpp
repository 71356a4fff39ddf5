// Pictures from outside: their size is read from the JPEG header before anything is decoded,
// and thumbnails are decoded scaled down, so a small file of huge dimensions costs little.
#pragma once

#include <cstdint>
#include <string>

namespace lumora::service {

inline constexpr std::int64_t kMaxImagePixels = 40'000'000;

// Decodes a JPEG scaled down (longest side at most max_side) and encodes that as a JPEG; width
// and height are the full picture's. Refuses pictures beyond kMaxImagePixels or kMaxJpegScans.
bool make_thumbnail(const std::string& jpeg, int max_side, std::string& thumb, int& width,
                    int& height);

}  // namespace lumora::service
