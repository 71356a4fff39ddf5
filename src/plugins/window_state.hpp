#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/plugin.hpp"

namespace lumora {

// What is remembered of a window: size, position and maximized state (not visibility,
// decorations or full screen).
struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// Reads the state file: label → state. A missing or damaged file gives an empty map; entries
// that make no sense are skipped.
std::map<std::string, WindowState> read_window_states(const std::filesystem::path& file);
// Writes the whole map atomically (temporary file, then rename).
bool write_window_states(const std::filesystem::path& file,
                         const std::map<std::string, WindowState>& states);

// "window-state": restores each window's size, position and maximized state at creation and
// saves them on the way out.
class WindowStatePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window-state"; }
  void setup(App& app) override;
  void window_created(App& app, MainWindow& window) override;
  void exiting(App& app) override;
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;

  void restore(MainWindow& window);
  bool save();

 private:
  friend struct WindowStateTracker;
  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
};

}  // namespace lumora
