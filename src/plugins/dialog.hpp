#pragma once
#include "plugins/pending_plugin.hpp"

namespace lumora {

// Native file dialogs (reached only through the program's own save command).
class DialogPlugin final : public PendingPlugin {
 public:
  std::string_view name() const override { return "dialog"; }
};

}  // namespace lumora
