/*
 * Defines the fixed tray menu and the order its entries are built in: two recursive walks over the
 * tree, the first collecting items and submenus depth-first, the second the separators, each
 * appending pointers into the given menu.
 */
#include "shell/tray_menu.hpp"

namespace lumora {

namespace {

TrayMenuEntry item(std::string id, std::string label) {
  return {TrayMenuEntry::Kind::Item, std::move(id), std::move(label), {}};
}

TrayMenuEntry separator() {
  return {TrayMenuEntry::Kind::Separator, {}, {}, {}};
}

void collect_items(const std::vector<TrayMenuEntry>& entries,
                   std::vector<const TrayMenuEntry*>& order) {
  for (const auto& entry : entries) {
    if (entry.kind == TrayMenuEntry::Kind::Separator) continue;
    collect_items(entry.children, order);
    // Pushing after the recursion puts a submenu behind its children: for the menu here, the four
    // snooze presets come before their submenu.
    order.push_back(&entry);
  }
}

void collect_separators(const std::vector<TrayMenuEntry>& entries,
                        std::vector<const TrayMenuEntry*>& order) {
  for (const auto& entry : entries) {
    if (entry.kind == TrayMenuEntry::Kind::Separator) order.push_back(&entry);
    collect_separators(entry.children, order);
  }
}

}  // namespace

// The static vector lives for the whole program, so pointers that tray_menu_build_order returns
// into it stay valid.
const std::vector<TrayMenuEntry>& tray_menu() {
  static const std::vector<TrayMenuEntry> menu = {
      item("open", "열기"),
      separator(),
      {TrayMenuEntry::Kind::Submenu,
       {},
       "알림 일시정지",
       {item("snooze:30m", "30분"), item("snooze:1h", "1시간"), item("snooze:today", "오늘 하루"),
        item("snooze:untilOn", "다시 켤 때까지")}},
      item("snooze:off", "알림 다시 켜기"),
      separator(),
      item("logout", "로그아웃"),
      item("quit", "종료"),
  };
  return menu;
}

std::vector<const TrayMenuEntry*> tray_menu_build_order(const std::vector<TrayMenuEntry>& menu) {
  std::vector<const TrayMenuEntry*> order;
  collect_items(menu, order);
  collect_separators(menu, order);
  return order;
}

}  // namespace lumora
