/*
 * Answers the "webview" group: only "set_webview_zoom" is carried out, after checking that its
 * argument is a finite number within the zoom bounds and that the calling window still has a web
 * view.
 */
#include "shell/webview_commands.hpp"

#include <cmath>

#include "shell/app.hpp"
#include "shell/main_window.hpp"

namespace lumora {

bool WebviewCommands::handle(App& app, std::string_view command, const bridge::Invocation& call,
                             bridge::Reply& reply) {
  if (command != "set_webview_zoom") {
    reply.error(call.command + " is not available in this shell");
    // Returning true marks other commands as handled, so the reply carries this shell's own text
    // instead of the generic unknown-command answer.
    return true;
  }
  auto value = call.args.is_object() ? call.args.find("value") : call.args.end();
  if (value == call.args.end() || !value->is_number()) {
    reply.error("invalid args `value` for command `" + call.command + "`: expected a number");
    return true;
  }
  double factor = value->get<double>();
  // NaN fails both range comparisons, so without isfinite it would pass the bounds check.
  if (!std::isfinite(factor) || factor < kMinPageZoom || factor > kMaxPageZoom) {
    reply.error("invalid args `value` for command `" + call.command + "`: out of range");
    return true;
  }
  // The calling page's own window: a page zooms itself, never another window's view.
  MainWindow* window = app.window(call.window_label);
  if (!window || !window->web_view()) {
    reply.error("window not found: " + call.window_label);
    return true;
  }
  webkit_web_view_set_zoom_level(window->web_view(), factor);
  reply.ok();
  return true;
}

}  // namespace lumora
