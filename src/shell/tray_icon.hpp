#pragma once
#include <optional>
#include <string>

namespace lumora {

// A tray icon the application keeps after the setup step built it, found again by its id.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Answers the error text when the tooltip cannot be set.
  virtual std::optional<std::string> set_tooltip(const std::string& text) = 0;
};

}  // namespace lumora
