#pragma once
#include <string>

#include "bridge/scope.hpp"
#include "shell/plugin.hpp"

namespace lumora {

// Opens URLs with the OS default handler, within its scope.
class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;

  // Hands the URL to the desktop's default handler when the scope allows it; answers once the
  // handler was started (or could not be). Nothing is started for a refused URL.
  static void open_url(const bridge::Scope& scope, const std::string& url, bridge::Reply reply);
};

}  // namespace lumora
