#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace lumora::platform {

// The unread badge on the program's dock or launcher icon.
class LauncherBadge {
 public:
  virtual ~LauncherBadge() = default;
  // Shows `count` on the icon, or removes the badge when count is nullopt. Answers the error
  // text when the request could not be sent.
  virtual std::optional<std::string> set(std::optional<std::int64_t> count) = 0;
};

// Unity LauncherEntry: docks (Dash to Dock, Plank, KDE's task manager, ...) listen for the
// Update signal on the session bus and match it on the app URI of our desktop entry.
class UnityLauncherBadge final : public LauncherBadge {
 public:
  // desktop_entry: the file name of the desktop entry, e.g. "example.desktop".
  explicit UnityLauncherBadge(std::string desktop_entry);
  std::optional<std::string> set(std::optional<std::int64_t> count) override;

 private:
  std::string app_uri_;
  std::string object_path_;
};

}  // namespace lumora::platform
