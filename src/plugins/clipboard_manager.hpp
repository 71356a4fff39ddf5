#pragma once
#include "plugins/pending_plugin.hpp"

namespace lumora {

// System clipboard (reached only through the program's own copy command).
class ClipboardManagerPlugin final : public PendingPlugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
};

}  // namespace lumora
