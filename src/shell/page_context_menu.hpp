#pragma once
#include <webkit2/webkit2.h>

#include <vector>

namespace lumora {

struct EditingMenuItem {
  WebKitContextMenuAction action;
  const char* label;
};

// What the page's right-click menu offers where the pointer is: the editing items for a text
// field, copying for selected text, and nothing anywhere else. The web view's own items (back,
// forward, reload, inspect) never show: reloading would restart the whole program's page.
std::vector<EditingMenuItem> editing_menu_items(bool editable, bool has_selection);

// Replaces the web view's context menu with editing_menu_items(), or suppresses it.
void connect_page_context_menu(WebKitWebView* view);

}  // namespace lumora
