#pragma once
#include "shell/plugin.hpp"

namespace lumora {

// "webview": requests to the web view of a window. Only the page zoom is offered; every other
// command of the group is answered as unavailable.
class WebviewCommands final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;
};

// Bounds of the page zoom factor: beyond them the page is unusable at the smallest window.
inline constexpr double kMinPageZoom = 0.5;
inline constexpr double kMaxPageZoom = 3.0;

}  // namespace lumora
