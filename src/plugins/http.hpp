#pragma once
#include <memory>

#include "plugins/http_proxy.hpp"
#include "shell/plugin.hpp"

namespace lumora {

// HTTP client proxy; the URLs it may reach come from the capability table's scope.
class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }
  // Needs the shell's resource table, so it is set up after the core groups are registered.
  void setup(App& app) override;
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;
  HttpProxy* proxy() { return proxy_.get(); }

 private:
  std::unique_ptr<HttpProxy> proxy_;
};

}  // namespace lumora
