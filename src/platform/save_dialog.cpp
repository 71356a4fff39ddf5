/*
 * Shows GTK's native save dialog and writes files. choose builds the chooser, attaches a heap
 * PendingDialog holding the dialog reference and the callback, and returns at once. on_response
 * later takes ownership of that record, turns the response into a SaveDialogChoice, tears the
 * dialog down and calls the answer. write_file is a blocking write of a byte buffer to a path.
 */
#include "platform/save_dialog.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

namespace {

struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;  // our reference, dropped in finish
  SaveDialog::Answer answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  platform::guard_callback("save dialog", [&] {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    SaveDialogChoice choice;
    // Escape and closing the window answer DELETE_EVENT: everything but accept is a cancel.
    if (response == GTK_RESPONSE_ACCEPT) {
      std::unique_ptr<gchar, decltype(&g_free)> filename(
          gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)), &g_free);
      // get_filename gives null for a location without a local path, which is answered as Failed
      // rather than Cancelled.
      if (filename) {
        choice.kind = SaveDialogChoice::Kind::Chosen;
        choice.path = filename.get();
      } else {
        choice.kind = SaveDialogChoice::Kind::Failed;
        choice.error = "the chosen location is not a local file";
      }
    }
    // Disconnecting before destroy keeps any further response from reaching the record, which is
    // freed when this lambda returns.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_destroy(dialog);
    g_object_unref(pending->dialog);
    // The answer runs last, after the dialog is gone; the record is deleted after it returns.
    pending->answer(std::move(choice));
  });
}

}  // namespace

void NativeSaveDialog::choose(const SaveDialogRequest& request, Answer answer) {
  // No title of our own: the toolkit's default.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, request.parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.suggested_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  for (const auto& filter : request.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();  // floating, taken by the chooser
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  // Freed in on_response; the reference from gtk_file_chooser_native_new moves into it.
  auto* pending = new PendingDialog{dialog, std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::string> write_file(const std::string& path,
                                      const std::vector<std::uint8_t>& bytes) {
  // 0666 is narrowed by the process umask; O_TRUNC discards any old content.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return path + ": " + g_strerror(errno);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so loop until all are out, retrying EINTR.
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      close(fd);
      return path + ": " + g_strerror(saved);
    }
    done += static_cast<std::size_t>(written);
  }
  // close can report a deferred write error, so its failure counts too.
  if (close(fd) != 0) return path + ": " + g_strerror(errno);
  return std::nullopt;
}

}  // namespace lumora::platform
