/*
 * Answers the page's is_enabled, enable and disable commands through an autostart entry built
 * fresh on each call from the product name, the running executable's path and the default
 * autostart directory.
 */
#include "plugins/autostart.hpp"

#include "shell/app.hpp"
#include "shell/relaunch.hpp"

namespace lumora {

void AutostartPlugin::setup(App& app) {
  product_name_ = app.context().package.name;
}

platform::AutostartEntry AutostartPlugin::entry() const {
  // No launch arguments: a start at login is a plain start.
  return platform::AutostartEntry(product_name_, executable_path(),
                                  platform::AutostartEntry::default_directory());
}

bool AutostartPlugin::handle(App&, std::string_view command, const bridge::Invocation&,
                             bridge::Reply& reply) {
  if (command == "is_enabled") {
    reply.ok(entry().is_enabled());
  } else if (command == "enable") {
    entry().enable();
    reply.ok();
  } else if (command == "disable") {
    entry().disable();
    reply.ok();
  } else {
    // Unknown commands return false, so the caller can treat them as not handled here.
    return false;
  }
  return true;
}

}  // namespace lumora
