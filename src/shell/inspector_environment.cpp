/*
 * Unsets every WEBKIT_INSPECTOR_ variable in the process environment, sparing
 * WEBKIT_INSPECTOR_SERVER when automation is true.
 */
#include "shell/inspector_environment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

namespace {

constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR_";
constexpr std::string_view kDriverVariable = "WEBKIT_INSPECTOR_SERVER";

}  // namespace

void clear_inspector_environment(bool automation) {
  // Names are collected first: unsetenv reshapes environ under the loop.
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // For an entry without '=', find gives npos and the whole entry is taken as the name.
    const auto equals = text.find('=');
    const auto name = text.substr(0, equals);
    if (!name.starts_with(kPrefix)) continue;
    if (automation && name == kDriverVariable) continue;
    names.emplace_back(name);
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace lumora
