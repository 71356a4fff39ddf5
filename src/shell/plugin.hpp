#pragma once
#include <string_view>

#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"

namespace lumora {

class App;
class MainWindow;

// A plug-in of the window shell: a command namespace with its own setup and lifecycle hooks.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // The command namespace: commands reach the plug-in as "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  // Runs once while the application is built, in registration order.
  virtual void setup(App&) {}
  // Runs after a window was created, before it is first shown.
  virtual void window_created(App&, MainWindow&) {}
  // Runs on the way out, while the windows still exist.
  virtual void exiting(App&) {}
  // Handles one command of the namespace; false when the plug-in has no such command (the shell
  // then answers it as unknown). The reply may be moved out and answered later.
  virtual bool handle(App&, std::string_view, const bridge::Invocation&, bridge::Reply&) {
    return false;
  }
};

}  // namespace lumora
