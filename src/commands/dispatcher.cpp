#include "commands/dispatcher.hpp"

#include <algorithm>

namespace lumora {

bool dispatch_command(App&, const bridge::Invocation& call, bridge::Reply& reply) {
  if (std::find(kNativeCommands.begin(), kNativeCommands.end(), call.command) ==
      kNativeCommands.end()) {
    return false;
  }
  // The OS services behind these commands (keychain, badge, tray, idle clock, clipboard, save
  // dialog) are wired in with the platform wrappers.
  reply.error(call.command + ": not implemented yet");
  return true;
}

}  // namespace lumora
