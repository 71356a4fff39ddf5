#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::platform {

// The per-user XDG autostart entry that starts the program at login: a desktop entry in the
// user's autostart directory whose Exec is the program's own executable. Failures throw
// std::runtime_error with a text for the page.
class AutostartEntry {
 public:
  AutostartEntry(std::string product_name, std::string executable, std::filesystem::path directory);

  // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; read afresh on every call.
  static std::filesystem::path default_directory();
  // The entry's file name for a product name: lower-case ASCII words joined by '-' ("Lumora
  // Chat" → "lumora-chat.desktop"), the usual form of a desktop file id, free of spaces.
  static std::string file_name_for(std::string_view product_name);
  // The Exec value that runs exactly `executable` with no arguments: quoted, with the
  // characters the quoting and the field codes give meaning to escaped.
  static std::string exec_value(const std::string& executable);

  std::filesystem::path path() const { return directory_ / file_name_for(product_name_); }
  // An entry exists and is not switched off (Hidden, X-GNOME-Autostart-enabled=false).
  bool is_enabled() const;
  // Writes the entry afresh, atomically (a reader never sees half a file).
  void enable() const;
  // Removes the entry; nothing to do when there is none.
  void disable() const;

 private:
  std::string product_name_;
  std::string executable_;
  std::filesystem::path directory_;
};

}  // namespace lumora::platform
