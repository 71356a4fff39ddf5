/*
 * Answers the idle-time command with whole seconds, clamped at 0, or null when the platform cannot
 * tell.
 */
#include "commands/system_idle_seconds.hpp"

#include <chrono>
#include <cstdint>

namespace lumora {

void system_idle_seconds(platform::IdleTime& idle, const bridge::Invocation&,
                         bridge::Reply& reply) {
  const auto elapsed = idle.idle();
  if (!elapsed) {
    reply.ok(nullptr);
    return;
  }
  // duration_cast truncates, so 2.9 s of idle time answers 2.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count();
  reply.ok(static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds));
}

}  // namespace lumora
