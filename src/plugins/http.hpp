#pragma once
#include "plugins/pending_plugin.hpp"

namespace lumora {

// HTTP client proxy; the URLs it may reach come from the capability table's scope.
class HttpPlugin final : public PendingPlugin {
 public:
  std::string_view name() const override { return "http"; }
};

}  // namespace lumora
