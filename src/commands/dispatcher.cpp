/*
 * Routes native commands by exact name to their handlers and gives them process-wide OS services.
 * dispatch_command builds those services on each call from function-local statics and lambdas over
 * the App, then hands them to dispatch_native. dispatch_native returns false for names it does not
 * know, so the caller answers them. load_session_token_early shares the keychain wrapper through
 * process_keychain, so an early read and the page's later load meet on one object.
 */
#include "commands/dispatcher.hpp"

#include "commands/copy_image_png.hpp"
#include "commands/early_load_keychain.hpp"
#include "commands/save_image_dialog.hpp"
#include "commands/secret_commands.hpp"
#include "commands/set_unread_badge.hpp"
#include "commands/system_idle_seconds.hpp"
#include "commands/tray_set_tooltip.hpp"
#include "config/product.hpp"
#include "platform/compositor_idle_time.hpp"
#include "shell/app.hpp"
#include "shell/main_window.hpp"

namespace lumora {

bool dispatch_native(NativeServices& services, const bridge::Invocation& call,
                     bridge::Reply& reply) {
  const std::string_view name = call.command;
  // Only ArgumentError is caught here; any other exception from a handler reaches the caller.
  try {
    if (name == "secret_save") {
      secret_save(services.keychain, call, reply);
    } else if (name == "secret_load") {
      secret_load(services.keychain, call, reply);
    } else if (name == "secret_delete") {
      secret_delete(services.keychain, call, reply);
    } else if (name == "copy_image_png") {
      copy_image_png(services.clipboard, call, reply);
    } else if (name == "tray_set_tooltip") {
      // An empty tray or parent lookup is passed on as nullptr, and a present one is called at
      // dispatch time.
      tray_set_tooltip(services.tray ? services.tray() : nullptr, call, reply);
    } else if (name == "set_unread_badge") {
      set_unread_badge(services.last_badge, services.has_main_window, services.badge, call, reply);
    } else if (name == "save_image_dialog") {
      save_image_dialog(services.save_dialog,
                        services.dialog_parent ? services.dialog_parent() : nullptr, call, reply);
    } else if (name == "system_idle_seconds") {
      system_idle_seconds(services.idle, call, reply);
    } else {
      return false;
    }
  } catch (const bridge::ArgumentError& e) {
    // Arguments are read before anything is started, so the reply is still ours.
    reply.error(e.what());
  }
  return true;
}

namespace {

// The OS keychain lives as long as the process.
EarlyLoadKeychain& process_keychain() {
  // These statics are built on first use. secret_service is declared first, so it is built before
  // the wrapper that refers to it and destroyed after it.
  static platform::SecretServiceKeychain secret_service{std::string(config::kIdentifier)};
  static EarlyLoadKeychain keychain{secret_service};
  return keychain;
}

}  // namespace

void load_session_token_early() {
  // This read goes through the same keychain object that dispatch_command uses, so the page's
  // first secret_load of this account can take its answer.
  process_keychain().load_early(std::string(kSessionTokenAccount));
}

bool dispatch_command(App& app, const bridge::Invocation& call, bridge::Reply& reply) {
  // The OS services live as long as the process; the application is looked up per call.
  EarlyLoadKeychain& keychain = process_keychain();
  static platform::UnityLauncherBadge badge{std::string(config::kDesktopEntry)};
  static platform::SessionIdleTime idle;
  static platform::GtkClipboardImage clipboard;
  static platform::NativeSaveDialog save_dialog;
  // The App lookups run when a handler calls them, so each call sees the current tray and window.
  NativeServices services{
      keychain,
      badge,
      idle,
      clipboard,
      save_dialog,
      [&app]() { return app.tray("main"); },
      [&app]() { return app.window("main") != nullptr; },
      [&app]() -> GtkWindow* {
        MainWindow* window = app.window("main");
        return window ? window->gtk_window() : nullptr;
      },
      LAST_BADGE,
  };
  return dispatch_native(services, call, reply);
}

}  // namespace lumora
