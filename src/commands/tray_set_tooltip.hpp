#pragma once
#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"

namespace lumora {

class TrayIcon;

// "tray_set_tooltip" {text}: sets the tooltip of the tray icon; without a tray it does nothing.
void tray_set_tooltip(TrayIcon* tray, const bridge::Invocation& call, bridge::Reply& reply);

}  // namespace lumora
