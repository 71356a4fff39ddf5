#pragma once
#include <array>
#include <string_view>

#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "commands/native_services.hpp"

namespace lumora {

class App;

// The program's own commands, outside the capability table.
inline constexpr std::array<std::string_view, 8> kNativeCommands = {
    "secret_save",      "secret_load",      "secret_delete",     "copy_image_png",
    "tray_set_tooltip", "set_unread_badge", "save_image_dialog", "system_idle_seconds",
};

// Handles a call when its name is exactly one of the native commands; false otherwise, so the
// shell answers it.
bool dispatch_command(App& app, const bridge::Invocation& call, bridge::Reply& reply);

// The same against the given services. A missing or ill-typed argument is answered with the
// bridge's argument error; every other failure with the service's text.
bool dispatch_native(NativeServices& services, const bridge::Invocation& call,
                     bridge::Reply& reply);

}  // namespace lumora
