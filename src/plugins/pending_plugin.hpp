#pragma once
#include <string>

#include "shell/plugin.hpp"

namespace lumora {

// A plug-in whose commands are registered in the shell but whose OS service is not wired in yet:
// every call is answered with a clear error instead of hanging.
class PendingPlugin : public Plugin {
 public:
  bool handle(App&, std::string_view, const bridge::Invocation& call,
              bridge::Reply& reply) override {
    reply.error(call.command + ": not implemented yet");
    return true;
  }
};

}  // namespace lumora
