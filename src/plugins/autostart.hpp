#pragma once
#include "plugins/pending_plugin.hpp"

namespace lumora {

// Starts the program at login through a per-user XDG autostart entry named after the product.
class AutostartPlugin final : public PendingPlugin {
 public:
  std::string_view name() const override { return "autostart"; }
};

}  // namespace lumora
