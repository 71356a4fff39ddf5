#pragma once
#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace lumora {

// The window shell's own command groups (app, event, path, window, webview, image, menu, tray,
// resources), registered after the program's plug-ins.
std::vector<std::unique_ptr<Plugin>> core_command_groups();

}  // namespace lumora
