#pragma once
#include "plugins/pending_plugin.hpp"

namespace lumora {

// Opens URLs with the OS default handler, within its scope.
class OpenerPlugin final : public PendingPlugin {
 public:
  std::string_view name() const override { return "opener"; }
};

}  // namespace lumora
