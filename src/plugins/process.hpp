#pragma once
#include "shell/plugin.hpp"

namespace lumora {

// "process": restarts the program (after an update).
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;
};

}  // namespace lumora
