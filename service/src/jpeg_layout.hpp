// The structure of a JPEG stream read from its markers alone, without decoding anything: what a
// decode of it will cost is known before it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora::service {

// Each scan of a progressive picture is decoded and drawn in full again, so a small file of
// thousands of scans costs minutes of CPU. Ordinary encoders write about ten.
inline constexpr int kMaxJpegScans = 64;

struct JpegLayout {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  // Counted up to kMaxJpegScans + 1 and no further.
  int scans = 0;
};

// nullopt when the stream is not a JPEG with a frame header before its first scan.
std::optional<JpegLayout> jpeg_layout(std::string_view jpeg);

// Bytes a decode of this picture may hold at its peak: a progressive picture keeps the
// coefficients of the whole image (two bytes per sample) until its last scan; a baseline one is
// decoded a band at a time into a scaled-down copy.
std::int64_t jpeg_decode_cost(const JpegLayout& layout);

}  // namespace lumora::service
