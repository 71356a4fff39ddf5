#pragma once
#include <string>
#include <vector>

namespace lumora {

// One entry of the tray menu. Item ids are the only link to the UI layer, which reads "logout",
// "snooze:off" and "snooze:" followed by one of its preset keys.
struct TrayMenuEntry {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;  // empty for separators and submenus
  std::string label;
  std::vector<TrayMenuEntry> children;  // submenus only
};

// The tray menu, top to bottom.
const std::vector<TrayMenuEntry>& tray_menu();

// The entries in the order the menu is made from them: items and submenus first, each submenu
// after the items it holds, then the separators; the menu itself is assembled last, in display
// order. The menu exporter numbers its items in this order.
std::vector<const TrayMenuEntry*> tray_menu_build_order(const std::vector<TrayMenuEntry>& menu);

}  // namespace lumora
