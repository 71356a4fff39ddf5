#pragma once
#include "shell/plugin.hpp"

namespace lumora {

// "app": what the program is (name, version, identifier).
class AppCommands final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;
};

}  // namespace lumora
