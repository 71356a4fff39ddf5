/*
 * Keeps the launcher badge in step with the page's unread count. Only changes are sent, and the
 * remembered count is restored whenever nothing was applied, so a later identical count is tried
 * again.
 */
#include "commands/set_unread_badge.hpp"

namespace lumora {

std::atomic<std::int64_t> LAST_BADGE{0};

std::optional<std::string> apply_unread_badge(std::atomic<std::int64_t>& last_badge,
                                              std::int64_t count,
                                              const std::function<bool()>& has_main_window,
                                              platform::LauncherBadge& badge) {
  const std::int64_t n = count > 0 ? count : 0;
  // Swapping before the checks claims the new count at once, and every path that does not apply it
  // stores old back. Example: last 3, count -2 gives n 0 and old 3, so the badge is cleared with
  // nullopt.
  const std::int64_t old = last_badge.exchange(n);
  // Unchanged counts cost nothing, and a first 0 after start sends nothing.
  if (n == old) return std::nullopt;
  // An empty function counts as having no window, the same as one that answers false.
  if (!has_main_window || !has_main_window()) {
    last_badge.store(old);
    return std::nullopt;
  }
  // No cap here: the page decides what to show.
  auto error = badge.set(count > 0 ? std::optional<std::int64_t>(n) : std::nullopt);
  if (error) last_badge.store(old);
  return error;
}

void set_unread_badge(std::atomic<std::int64_t>& last_badge,
                      const std::function<bool()>& has_main_window, platform::LauncherBadge& badge,
                      const bridge::Invocation& call, bridge::Reply& reply) {
  const auto count = bridge::int_arg(call, "count");
  if (auto error = apply_unread_badge(last_badge, count, has_main_window, badge)) {
    reply.error(std::move(*error));
  } else {
    reply.ok();
  }
}

}  // namespace lumora
