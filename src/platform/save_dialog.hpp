#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace lumora::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialogRequest {
  GtkWindow* parent = nullptr;  // the window the dialog belongs to, if any
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

// The answer of a save dialog: a chosen path, a cancel, or an error text.
struct SaveDialogChoice {
  enum class Kind { Chosen, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::string path;   // Chosen
  std::string error;  // Failed
};

// The system's native "save as" dialog.
class SaveDialog {
 public:
  using Answer = std::function<void(SaveDialogChoice)>;
  virtual ~SaveDialog() = default;
  // Shows a dialog and answers once the user closed it. Several dialogs may be open at once.
  // Main thread only; the answer comes on the main thread.
  virtual void choose(const SaveDialogRequest& request, Answer answer) = 0;
};

// GtkFileChooserNative: the toolkit's own dialog, or the desktop portal's when GTK_USE_PORTAL
// is set. It asks before overwriting an existing file.
class NativeSaveDialog final : public SaveDialog {
 public:
  void choose(const SaveDialogRequest& request, Answer answer) override;
};

// Writes `bytes` to `path` as they are, creating the file or truncating an existing one. Answers
// the system's error text on failure.
std::optional<std::string> write_file(const std::string& path,
                                      const std::vector<std::uint8_t>& bytes);

}  // namespace lumora::platform
