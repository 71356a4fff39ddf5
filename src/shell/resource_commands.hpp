#pragma once
#include <string_view>

#include "bridge/resource_table.hpp"
#include "shell/plugin.hpp"

namespace lumora {

// The core command group "resources": the page releases what it holds with "close" {rid}.
class ResourceCommands final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(App&, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;
  bridge::ResourceTable& table() { return table_; }

 private:
  bridge::ResourceTable table_;
};

}  // namespace lumora
