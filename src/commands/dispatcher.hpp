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

// The keychain item the page keeps its session token in.
inline constexpr std::string_view kSessionTokenAccount = "desktop_jwt";

// Starts reading the stored session token, so that the page's first "secret_load" of it finds
// the answer ready (or on its way) instead of starting the keychain's round trip then.
void load_session_token_early();

// Handles a call when its name is exactly one of the native commands; false otherwise, so the
// shell answers it.
bool dispatch_command(App& app, const bridge::Invocation& call, bridge::Reply& reply);

// The same against the given services. A missing or ill-typed argument is answered with the
// bridge's argument error; every other failure with the service's text.
bool dispatch_native(NativeServices& services, const bridge::Invocation& call,
                     bridge::Reply& reply);

}  // namespace lumora
