#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/clipboard_image.hpp"
#include "platform/idle_time.hpp"
#include "platform/keychain.hpp"
#include "platform/launcher_badge.hpp"
#include "platform/save_dialog.hpp"

namespace lumora {

class TrayIcon;

// What the native commands act on: the OS services and the two things they look up in the
// running application (the tray icon "main" and the window "main").
struct NativeServices {
  platform::Keychain& keychain;
  platform::LauncherBadge& badge;
  platform::IdleTime& idle;
  platform::ClipboardImage& clipboard;
  platform::SaveDialog& save_dialog;
  std::function<TrayIcon*()> tray;
  std::function<bool()> has_main_window;
  // The window dialogs belong to (nullptr for none).
  std::function<GtkWindow*()> dialog_parent;
  // The badge count last applied; process-wide in the running program.
  std::atomic<std::int64_t>& last_badge;
};

}  // namespace lumora
