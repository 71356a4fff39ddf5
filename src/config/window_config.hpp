#pragma once
#include <string_view>

namespace lumora::config {

// The one window the program opens. Attributes not named here are the toolkit's defaults:
// visible, resizable, decorated, focused at creation, not maximized, not full screen.
struct WindowConfig {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool center = false;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = "루모라",
    .width = 420,
    .height = 760,
    .min_width = 360,
    .min_height = 600,
};

}  // namespace lumora::config
