#pragma once
#include <span>
#include <string_view>

namespace lumora::bridge {

// A script the shell puts into every page before the page's own scripts; bridge.js first.
struct PageScript {
  std::string_view name;
  std::string_view source;
};

std::span<const PageScript> page_scripts();

}  // namespace lumora::bridge
