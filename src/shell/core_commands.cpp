/*
 * Assembles the shell's core command groups. The real app, event, window, webview and resource
 * groups sit among placeholder groups named path, image, menu and tray, which refuse every command
 * with an error.
 */
#include "shell/core_commands.hpp"

#include "shell/app_commands.hpp"
#include "shell/event_commands.hpp"
#include "shell/resource_commands.hpp"
#include "shell/webview_commands.hpp"
#include "shell/window_commands.hpp"

namespace lumora {

namespace {

// A core group whose commands this shell does not offer: every call is answered, never dropped.
class UnavailableGroup final : public Plugin {
 public:
  explicit UnavailableGroup(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  bool handle(App&, std::string_view, const bridge::Invocation& call,
              bridge::Reply& reply) override {
    reply.error(call.command + " is not available in this shell");
    // True marks the call as answered, with an error naming the command.
    return true;
  }

 private:
  // A view is enough: every name passed in below is a string literal, which outlives the group.
  std::string_view name_;
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> core_command_groups() {
  std::vector<std::unique_ptr<Plugin>> groups;
  groups.push_back(std::make_unique<AppCommands>());
  groups.push_back(std::make_unique<EventCommands>());
  groups.push_back(std::make_unique<UnavailableGroup>("path"));
  groups.push_back(std::make_unique<WindowCommands>());
  groups.push_back(std::make_unique<WebviewCommands>());
  for (std::string_view name : {"image", "menu", "tray"}) {
    groups.push_back(std::make_unique<UnavailableGroup>(name));
  }
  groups.push_back(std::make_unique<ResourceCommands>());
  return groups;
}

}  // namespace lumora
