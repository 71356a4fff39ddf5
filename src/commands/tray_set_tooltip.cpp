#include "commands/tray_set_tooltip.hpp"

#include "shell/tray_icon.hpp"

namespace lumora {

void tray_set_tooltip(TrayIcon* tray, const bridge::Invocation& call, bridge::Reply& reply) {
  const auto text = bridge::string_arg(call, "text");
  // No tray (it could not be built): the program runs without one, and so does this command.
  if (!tray) {
    reply.ok();
    return;
  }
  if (auto error = tray->set_tooltip(text)) {
    reply.error(std::move(*error));
  } else {
    reply.ok();
  }
}

}  // namespace lumora
