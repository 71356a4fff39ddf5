/*
 * Answers the "window" group for a window picked by the "label" argument or, without it, the
 * calling window. Actions report through done, which turns their false into an error; queries
 * answer the window's state directly, and a few queries get fixed answers.
 */
#include "shell/window_commands.hpp"

#include "shell/app.hpp"
#include "shell/main_window.hpp"

namespace lumora {

bool WindowCommands::handle(App& app, std::string_view command, const bridge::Invocation& call,
                            bridge::Reply& reply) {
  std::string label =
      call.args.contains("label") ? bridge::string_arg(call, "label") : call.window_label;
  MainWindow* window = app.window(label);
  // A label naming no window, e.g. a closed one, gets an error reply rather than false, so it is
  // never answered as an unknown command.
  if (!window) {
    reply.error("window not found: " + label);
    return true;
  }
  auto done = [&](bool ok) { ok ? reply.ok() : reply.error("the window cannot do that now"); };
  if (command == "show") {
    done(window->show());
  } else if (command == "hide") {
    done(window->hide());
  } else if (command == "set_focus") {
    done(window->set_focus());
  } else if (command == "set_title") {
    done(window->set_title(bridge::string_arg(call, "value")));
  } else if (command == "announce") {
    done(window->announce(bridge::string_arg(call, "value")));
  } else if (command == "close") {
    // The same road as the title bar's close button: a listening page decides.
    gtk_window_close(window->gtk_window());
    reply.ok();
  } else if (command == "title") {
    reply.ok(window->title());
  } else if (command == "is_visible") {
    reply.ok(window->is_visible());
  } else if (command == "is_minimized") {
    reply.ok(window->is_minimized());
  } else if (command == "is_maximized") {
    reply.ok(window->is_maximized());
  } else if (command == "is_focused") {
    reply.ok(window->is_focused());
  } else if (command == "scale_factor") {
    reply.ok(window->scale_factor());
  } else if (command == "inner_size" || command == "outer_size") {
    int w = 0, h = 0;
    window->inner_size(w, h);
    int scale = window->scale_factor();
    // Sizes are reported in device pixels: an 800 by 600 window at scale 2 answers 1600 by 1200.
    // The outer size is answered with the inner one.
    reply.ok({{"width", w * scale}, {"height", h * scale}});
  } else if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    window->outer_position(x, y);
    int scale = window->scale_factor();
    reply.ok({{"x", x * scale}, {"y", y * scale}});
  } else if (command == "is_resizable" || command == "is_decorated" || command == "is_closable" ||
             command == "is_minimizable" || command == "is_maximizable" ||
             command == "is_enabled") {
    // These answer constants rather than querying the toolkit window.
    reply.ok(true);
  } else if (command == "is_fullscreen" || command == "is_always_on_top") {
    reply.ok(false);
  } else {
    // Returning false leaves the reply untouched, so the shell answers the command as unknown.
    return false;
  }
  return true;
}

}  // namespace lumora
