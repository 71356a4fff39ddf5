#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application_bus_name.hpp"
#include "platform/single_instance_socket.hpp"
#include "shell/plugin.hpp"

namespace lumora {

// "single-instance": the first copy listens on a per-user socket; a later copy hands over its
// arguments and working directory and ends. The first copy also answers for the application on the
// session bus, where a launcher hands links over without putting them in any command line.
class SingleInstancePlugin final : public Plugin {
 public:
  using SecondLaunch =
      std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
  explicit SingleInstancePlugin(SecondLaunch on_second_launch)
      : on_second_launch_(std::move(on_second_launch)) {}

  std::string_view name() const override { return "single-instance"; }
  void setup(App& app) override;
  void exiting(App& app) override;

 private:
  void take_launch(App& app, const std::vector<std::string>& args, const std::string& cwd);

  SecondLaunch on_second_launch_;
  std::unique_ptr<platform::ApplicationBusName> bus_name_;
  std::unique_ptr<platform::LaunchListener> listener_;
};

}  // namespace lumora
