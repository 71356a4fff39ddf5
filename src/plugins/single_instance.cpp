#include "plugins/single_instance.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/product.hpp"
#include "platform/xdg_dirs.hpp"
#include "plugins/deep_link.hpp"
#include "shell/app.hpp"

namespace lumora {

void SingleInstancePlugin::setup(App& app) {
  // A private per-user directory, never a fixed name in the shared /tmp: the arguments carry
  // login links.
  auto dir = platform::runtime_dir(config::kIdentifier);
  if (!dir) {
    std::fprintf(stderr, "single-instance: no private runtime directory; starting without it\n");
    return;
  }
  auto path = *dir / (std::string(config::kIdentifier) + "_si.sock");

  std::error_code ec;
  platform::LaunchMessage message{app.args(), std::filesystem::current_path(ec).string()};
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error;
    switch (platform::deliver_launch_message(path, message, error)) {
      case platform::DeliveryResult::Delivered:
        std::exit(0);
      case platform::DeliveryResult::Failed:
        std::fprintf(stderr, "single-instance: %s; starting normally\n", error.c_str());
        return;
      case platform::DeliveryResult::NoInstance:
        break;
    }
    listener_ = platform::LaunchListener::listen(
        path,
        [this, &app](platform::LaunchMessage received) {
          take_launch(app, received.args, received.cwd);
        },
        error);
    if (listener_) {
      // A launcher that starts the program through the bus (DBusActivatable) delivers its links
      // here, at start as well as later: the same path as a second launch.
      bus_name_ = platform::ApplicationBusName::own(
          config::kIdentifier, [this, &app] { take_launch(app, {}, {}); },
          [this, &app](std::vector<std::string> uris) { take_launch(app, uris, {}); });
      return;
    }
    // Another copy may have taken the socket a moment ago: try handing over once more.
    if (attempt == 1)
      std::fprintf(stderr, "single-instance: %s; starting normally\n", error.c_str());
  }
}

void SingleInstancePlugin::take_launch(App& app, const std::vector<std::string>& args,
                                       const std::string& cwd) {
  if (on_second_launch_) on_second_launch_(app, args, cwd);
  // Where the desktop passes links as the arguments of a new launch, they arrive the same way.
  if (auto* deep_link = app.plugin<DeepLinkPlugin>()) deep_link->handle_arguments(app, args);
}

void SingleInstancePlugin::exiting(App&) {
  bus_name_.reset();
  listener_.reset();
}

}  // namespace lumora
