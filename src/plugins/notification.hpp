#pragma once
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/desktop_notifications.hpp"
#include "shell/plugin.hpp"

namespace lumora {

// Desktop notifications. Linux asks no per-program permission for them, so permission is
// granted; a missing notification server shows up as a failure of "notify" itself.
class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  void setup(App& app) override;
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;

  // The page's notification options ({id, title, body, silent}); throws the bridge's argument
  // error when they are not an object.
  static platform::NotificationRequest request_from(const bridge::Invocation& call,
                                                    const nlohmann::json& options);

 private:
  std::unique_ptr<platform::DesktopNotifications> notifications_;
};

}  // namespace lumora
