#pragma once
#include "shell/plugin.hpp"

namespace lumora {

// "event": pages listen to, unlisten from and emit events on the shell's event bus.
class EventCommands final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;
};

}  // namespace lumora
