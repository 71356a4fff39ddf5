/*
 * Remembers each window's size, position and maximized state in a JSON file in the program's
 * config directory. setup reads the file into states_. window_created applies any saved entry and
 * connects GTK signal handlers that keep states_ up to date as the window changes. exiting and the
 * save_window_state command write states_ back through a temporary file. The trackers key entries
 * by the GTK window role, while restore and restore_state look them up by the window's label.
 */
#include "plugins/window_state.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

#include "config/product.hpp"
#include "platform/callback_guard.hpp"
#include "platform/xdg_dirs.hpp"
#include "shell/app.hpp"
#include "shell/main_window.hpp"

namespace lumora {

std::map<std::string, WindowState> read_window_states(const std::filesystem::path& file) {
  std::map<std::string, WindowState> states;
  std::ifstream in(file);
  if (!in) return states;
  // With exceptions turned off, bad JSON gives a discarded value. That value is not an object, so
  // a damaged file yields the empty map.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return states;
  for (auto& [label, entry] : json.items()) {
    if (!entry.is_object()) continue;
    WindowState s;
    // Leaves `out` unchanged and returns false when the key is missing or not an integer; a float
    // such as 800.0 counts as missing.
    auto int_of = [&](const char* key, int& out) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_number_integer()) return false;
      out = it->get<int>();
      return true;
    };
    // An entry without a positive width and height is dropped entirely; for example, width 0 skips
    // the whole entry.
    if (!int_of("width", s.width) || !int_of("height", s.height) || s.width <= 0 || s.height <= 0) {
      continue;
    }
    // A position is kept only when both x and y are integers.
    s.has_position = int_of("x", s.x) && int_of("y", s.y);
    s.maximized = entry.value("maximized", false);
    states[label] = s;
  }
  return states;
}

bool write_window_states(const std::filesystem::path& file,
                         const std::map<std::string, WindowState>& states) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    // The maximized flag is always written; x and y are written only when a position is known.
    json[label] = {{"width", s.width}, {"height", s.height}, {"maximized", s.maximized}};
    if (s.has_position) {
      json[label]["x"] = s.x;
      json[label]["y"] = s.y;
    }
  }
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << json.dump(2);
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

namespace {

// Only X11 tells a client where its window is and lets it choose: under Wayland the compositor
// places windows, and the position the toolkit reports there is always 0, 0.
bool positions_known(GtkWidget* widget) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}

}  // namespace

// Follows a window's normal (not maximized) geometry as it changes, so what is saved is what the
// member last arranged, even when the window is maximized or hidden at the end.
struct WindowStateTracker {
  // Ignores events while the window is maximized or hidden, so the stored size stays the normal
  // one. Returning FALSE lets other handlers see the event too.
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    return platform::guard_callback("window-state", FALSE, [&]() -> gboolean {
      auto* plugin = static_cast<WindowStatePlugin*>(data);
      GtkWindow* window = GTK_WINDOW(widget);
      const char* role = gtk_window_get_role(window);
      if (!role || gtk_window_is_maximized(window) || !gtk_widget_get_visible(widget)) return FALSE;
      // operator[] creates an all-zero entry the first time a role is seen.
      WindowState& s = plugin->states_[role];
      gtk_window_get_size(window, &s.width, &s.height);
      // Under Wayland has_position becomes false, so the next restore does not move the window.
      s.has_position = positions_known(widget);
      if (s.has_position) gtk_window_get_position(window, &s.x, &s.y);
      return FALSE;
    });
  }
  // Only changes to the maximized bit are recorded; other window state changes leave the entry as
  // it is.
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    return platform::guard_callback("window-state", FALSE, [&]() -> gboolean {
      auto* plugin = static_cast<WindowStatePlugin*>(data);
      const char* role = gtk_window_get_role(GTK_WINDOW(widget));
      if (!role) return FALSE;
      if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        plugin->states_[role].maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
      }
      return FALSE;
    });
  }
};

void WindowStatePlugin::setup(App&) {
  file_ = platform::config_dir(config::kIdentifier) / std::string(kWindowStateFile);
  states_ = read_window_states(file_);
}

namespace {

// A saved position is used only while some monitor still shows part of the window.
bool on_a_monitor(const WindowState& s) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  // Any overlap with any monitor counts, even a single pixel.
  GdkRectangle window{s.x, s.y, s.width, s.height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&window, &area, nullptr)) return true;
  }
  return false;
}

}  // namespace

void WindowStatePlugin::restore(MainWindow& window) {
  auto it = states_.find(window.label());
  if (it == states_.end()) return;
  const WindowState& s = it->second;
  const auto& config = window.app().context().main_window;
  // The saved size never goes below the configured minimum: a saved width of 200 with min_width
  // 400 gives 400.
  gtk_window_resize(window.gtk_window(), std::max(s.width, config.min_width),
                    std::max(s.height, config.min_height));
  if (s.has_position && positions_known(GTK_WIDGET(window.gtk_window())) && on_a_monitor(s)) {
    gtk_window_move(window.gtk_window(), s.x, s.y);
  }
  // Maximizing comes last, so the size the window returns to when unmaximized is the saved one.
  if (s.maximized) gtk_window_maximize(window.gtk_window());
}

void WindowStatePlugin::window_created(App&, MainWindow& window) {
  // Restores before the trackers are connected; the trackers then follow every later change.
  restore(window);
  g_signal_connect(window.gtk_window(), "configure-event",
                   G_CALLBACK(WindowStateTracker::on_configure), this);
  g_signal_connect(window.gtk_window(), "window-state-event",
                   G_CALLBACK(WindowStateTracker::on_state), this);
}

bool WindowStatePlugin::save() {
  // An empty file_ means setup has not run; nothing is written and the result is false.
  return !file_.empty() && write_window_states(file_, states_);
}

void WindowStatePlugin::exiting(App&) {
  save();
}

bool WindowStatePlugin::handle(App& app, std::string_view command, const bridge::Invocation& call,
                               bridge::Reply& reply) {
  if (command == "filename") {
    reply.ok(std::string(kWindowStateFile));
  } else if (command == "save_window_state") {
    save() ? reply.ok() : reply.error("cannot write " + file_.string());
  } else if (command == "restore_state") {
    MainWindow* window = app.window(bridge::string_arg(call, "label"));
    if (!window) {
      reply.error("window not found");
    } else {
      restore(*window);
      reply.ok();
    }
  } else {
    // Unknown commands return false so that App::invoke can report them as not found.
    return false;
  }
  return true;
}

}  // namespace lumora
