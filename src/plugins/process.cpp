/*
 * Answers "restart" and "exit" before the app restarts or exits with code 0; any other command
 * returns false.
 */
#include "plugins/process.hpp"

#include "shell/app.hpp"

namespace lumora {

bool ProcessPlugin::handle(App& app, std::string_view command, const bridge::Invocation&,
                           bridge::Reply& reply) {
  if (command == "restart") {
    reply.ok();
    app.restart();
    return true;
  }
  if (command == "exit") {
    reply.ok();
    app.exit(0);
    return true;
  }
  return false;
}

}  // namespace lumora
