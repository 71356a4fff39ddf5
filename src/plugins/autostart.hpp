#pragma once
#include <string>

#include "config/product.hpp"
#include "platform/autostart_entry.hpp"
#include "shell/plugin.hpp"

namespace lumora {

// Starts the program at login through a per-user XDG autostart entry named after the product.
class AutostartPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "autostart"; }
  void setup(App& app) override;
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;

  // The entry for this run: the running executable, in the autostart directory as it is now.
  platform::AutostartEntry entry() const;

 private:
  std::string product_name_{config::kProductName};
};

}  // namespace lumora
