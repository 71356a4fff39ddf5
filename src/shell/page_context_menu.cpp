/*
 * Builds the page's right-click menu from the pointer's hit-test result: editing_menu_items picks
 * the entries, and the "context-menu" handler either swaps the web view's items for them or
 * suppresses the menu when none apply.
 */
#include "shell/page_context_menu.hpp"

namespace lumora {

namespace {

constexpr EditingMenuItem kCut{WEBKIT_CONTEXT_MENU_ACTION_CUT, "잘라내기"};
constexpr EditingMenuItem kCopy{WEBKIT_CONTEXT_MENU_ACTION_COPY, "복사"};
constexpr EditingMenuItem kPaste{WEBKIT_CONTEXT_MENU_ACTION_PASTE, "붙여넣기"};
constexpr EditingMenuItem kSelectAll{WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "모두 선택"};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  bool editable = webkit_hit_test_result_context_is_editable(hit);
  bool selection = webkit_hit_test_result_context_is_selection(hit);
  auto items = editing_menu_items(editable, selection);
  // Returning TRUE tells WebKit the signal was handled, so no menu appears at all, e.g. on a
  // right-click over plain unselected text.
  if (items.empty()) return TRUE;  // handled: no menu at all
  webkit_context_menu_remove_all(menu);
  for (const auto& item : items) {
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action_with_label(item.action, item.label));
  }
  // FALSE lets WebKit show the menu, which now holds only the appended items.
  return FALSE;
}

}  // namespace

std::vector<EditingMenuItem> editing_menu_items(bool editable, bool has_selection) {
  // An editable field wins over a selection: selected text inside an input still gets all four
  // items.
  if (editable) return {kCut, kCopy, kPaste, kSelectAll};
  if (has_selection) return {kCopy, kSelectAll};
  return {};
}

void connect_page_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace lumora
