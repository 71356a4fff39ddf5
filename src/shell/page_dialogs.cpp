#include "shell/page_dialogs.hpp"

#include <string>

#include "config/window_config.hpp"
#include "platform/callback_guard.hpp"

namespace lumora {

namespace {

// The program's own words on the buttons, whatever the system locale: the rest of the program
// speaks Korean only. The title is the program's name alone, not the window title that carries
// the unread count.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer parent) {
  return platform::guard_callback("page dialog", FALSE, [&]() -> gboolean {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(parent),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(dialog));
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), "취소", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "확인", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(box), std::string(config::kMainWindow.title).c_str());
    int answer = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
    return TRUE;
  });
}

}  // namespace

void connect_page_dialogs(WebKitWebView* view, GtkWindow* parent, bool automation) {
  if (automation) return;
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), parent);
}

}  // namespace lumora
