#pragma once
#include <webkit2/webkit2.h>

namespace lumora {

// Answers the page's alert() and confirm() with the desktop's own message dialogs; confirm()
// gets the member's real answer. A WebDriver session keeps WebKit's own handling, so its alert
// endpoints see the dialog.
void connect_page_dialogs(WebKitWebView* view, GtkWindow* parent, bool automation);

}  // namespace lumora
