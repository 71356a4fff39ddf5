#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/asset_table.hpp"
#include "bridge/scope.hpp"
#include "config/capabilities.hpp"
#include "config/window_config.hpp"

namespace lumora::config {

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// Everything the shell knows about itself, fixed at build time and materialised once at start.
struct ApplicationContext {
  PackageInfo package;
  WindowConfig main_window;
  nlohmann::json plugins;
  CapabilityTable capabilities = CapabilityTable::standard();
  bridge::Scope http_scope{{}};
  bridge::Scope opener_scope{{}};
  Icon default_window_icon;
  std::span<const assets::Asset> assets;
};

// Builds the context; throws when a compiled-in part is defective.
ApplicationContext materialize_context();

// Runs materialize_context on a dedicated thread with an 8 MiB stack and joins it. Aborts with
// "unable to create thread with 8MiB stack" when the thread cannot be made; on a failure inside,
// writes one line to stderr and exits with status 101.
ApplicationContext materialize_context_on_large_stack();

}  // namespace lumora::config
