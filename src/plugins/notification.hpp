#pragma once
#include "plugins/pending_plugin.hpp"

namespace lumora {

// Desktop notifications.
class NotificationPlugin final : public PendingPlugin {
 public:
  std::string_view name() const override { return "notification"; }
};

}  // namespace lumora
