#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "platform/launcher_badge.hpp"

namespace lumora {

// The badge count last applied successfully; starts at 0 and is never persisted. Read and
// replaced only by atomic exchange and stores.
extern std::atomic<std::int64_t> LAST_BADGE;

// Applies `count` (negative as 0) unless it equals the last applied count. Without the window
// "main" nothing is sent and the last count stays; a failed request puts it back and answers the
// error text.
std::optional<std::string> apply_unread_badge(std::atomic<std::int64_t>& last_badge,
                                              std::int64_t count,
                                              const std::function<bool()>& has_main_window,
                                              platform::LauncherBadge& badge);

// "set_unread_badge" {count}.
void set_unread_badge(std::atomic<std::int64_t>& last_badge,
                      const std::function<bool()>& has_main_window, platform::LauncherBadge& badge,
                      const bridge::Invocation& call, bridge::Reply& reply);

}  // namespace lumora
