#pragma once
#include "shell/plugin.hpp"

namespace lumora {

// "window": requests to and queries of a window, addressed by its label.
class WindowCommands final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;
};

}  // namespace lumora
