#pragma once
#include <chrono>
#include <optional>

#include "platform/idle_time.hpp"

namespace lumora::platform {

// The idle monitor that GNOME's compositor offers on the session bus
// (org.gnome.Mutter.IdleMonitor): the one source of the member's idle time a Wayland session gives
// a client there. nullopt where no such service runs (weston, other compositors) or it fails to
// answer within a quarter second.
class CompositorIdleTime final : public IdleTime {
 public:
  std::optional<std::chrono::milliseconds> idle() override;
};

// The session's own answer: the X extension on an X display, else the compositor's monitor.
class SessionIdleTime final : public IdleTime {
 public:
  std::optional<std::chrono::milliseconds> idle() override;

 private:
  X11IdleTime x11_;
  CompositorIdleTime compositor_;
};

}  // namespace lumora::platform
