#pragma once
#include <nlohmann/json.hpp>

namespace lumora::config {

// Plug-in name → its JSON configuration. Only "deep-link" and "updater" have entries.
nlohmann::json plugin_config();

}  // namespace lumora::config
