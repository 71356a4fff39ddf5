// Demo media built into the executable: a four-second VP8 clip (320 x 240, WebM, no sound) that
// both WebKitGTK with GStreamer and Chromium play, and a still of its first frame.
#pragma once

#include <string_view>

namespace lumora::service {

std::string_view demo_clip_webm();
std::string_view demo_clip_poster_jpeg();

inline constexpr int kDemoClipWidth = 320;
inline constexpr int kDemoClipHeight = 240;
inline constexpr int kDemoClipSeconds = 4;

}  // namespace lumora::service
