/*
 * Answers the "app" command group with the package's name, version and identifier from the
 * context, the WebKit library version and fixed facts about the build. Any other command returns
 * false, so App::invoke reports it as not found.
 */
#include "shell/app_commands.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/app.hpp"

namespace lumora {

bool AppCommands::handle(App& app, std::string_view command, const bridge::Invocation&,
                         bridge::Reply& reply) {
  const auto& package = app.context().package;
  if (command == "name") {
    reply.ok(package.name);
  } else if (command == "version") {
    reply.ok(package.version);
  } else if (command == "identifier") {
    reply.ok(package.identifier);
  } else if (command == "shell_version") {
    // Formed as major.minor.micro from the WebKit library loaded at run time.
    reply.ok(std::to_string(webkit_get_major_version()) + "." +
             std::to_string(webkit_get_minor_version()) + "." +
             std::to_string(webkit_get_micro_version()));
  } else if (command == "bundle_type") {
    reply.ok("executable");
  } else if (command == "supports_multiple_windows") {
    // Always false, matching the single window that App::create_windows makes.
    reply.ok(false);
  } else {
    return false;
  }
  return true;
}

}  // namespace lumora
