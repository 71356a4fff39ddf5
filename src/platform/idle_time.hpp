#pragma once
#include <chrono>
#include <optional>

namespace lumora::platform {

// Time since the user's last keyboard or pointer input.
class IdleTime {
 public:
  virtual ~IdleTime() = default;
  // nullopt when the system cannot tell.
  virtual std::optional<std::chrono::milliseconds> idle() = 0;
};

// X11's MIT-SCREEN-SAVER extension. Wayland compositors do not share this with clients (and
// Xwayland lacks the extension), so a Wayland session, a missing display or a server without the
// extension answer nullopt.
class X11IdleTime final : public IdleTime {
 public:
  std::optional<std::chrono::milliseconds> idle() override;
};

}  // namespace lumora::platform
