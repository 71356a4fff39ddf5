#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

class App;

// What the tray's handlers do to the application. Kept apart from App so the handlers can be
// exercised without a window.
struct TrayActions {
  std::function<void()> show;                       // bring the window "main" forward
  std::function<void()> quit;                       // end the application with exit code 0
  std::function<void(const nlohmann::json&)> emit;  // the event "tray" to every listener
};

// The actions on a real application: show_main, exit(0), and the event bus.
TrayActions tray_actions(App& app);

// A mouse event on the tray icon, whichever tray protocol reported it.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { NoButton, Left, Right, Middle };
  enum class State { Down, Up };
  Kind kind = Kind::Click;
  Button button = Button::NoButton;
  State state = State::Up;
};

// A choice in the tray menu, by item id.
void handle_tray_menu(const TrayActions& actions, std::string_view id);
// The icon handler: only a left click, on release, brings the window forward.
void handle_tray_icon(const TrayActions& actions, const TrayIconEvent& event);

// Builds the tray icon "main" with its menu and registers it with the application. Answers the
// error text when the tray cannot be built.
std::optional<std::string> build_tray(App& app);
// The same with given actions (tests drive the tray without a window this way).
std::optional<std::string> build_tray(App& app, TrayActions actions);

// The program's setup step: builds the tray; a failure is reported on stderr and survived.
void setup_step(App& app);

}  // namespace lumora
