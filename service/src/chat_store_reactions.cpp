// Reactions, the list of who reacted, and reports of messages.
#include "chat_store.hpp"

#include <set>

#include "chat_store_sql.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

// Reports with any reason outside this set are refused with invalid_reason.
const std::set<std::string> kReportReasons = {"nsfw",      "spam",       "fraud",
                                              "copyright", "harassment", "illegal"};

}  // namespace
// The checks run in order: unknown message 404, not a participant 403, outside the member's
// history 404 (so hidden history looks unknown), gone 410, then the rate limit. The toggle
// direction comes from the reacted flag that message_by_id computed for me.
Answer ChatStore::toggle_reaction(const std::string& me, const std::string& id) {
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  if (!msg) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
  if (before_history(me, room, *msg)) return Answer::error(404, "message_not_found");
  if (gone) return Answer::error(410, "message_not_available");
  int retry_after = 0;
  if (!rate_allowed(reaction_log_, me, config_.reaction_limit, config_.reaction_window_s,
                    retry_after)) {
    return Answer::error(429, "rate_limited", {{"retryAfter", retry_after}});
  }
  const bool reacted = (*msg)["reacted"].get<bool>();
  if (reacted) {
    db_.prepare("DELETE FROM reactions WHERE message_id = ? AND member_id = ?")
        .bind(1, id)
        .bind(2, me)
        .run();
  } else {
    db_.prepare("INSERT INTO reactions (message_id, member_id, created_at) VALUES (?, ?, ?)")
        .bind(1, id)
        .bind(2, me)
        .bind(3, clock_.now_ms())
        .run();
  }
  // The count is taken after the change, so the event and answer reflect this toggle. reacted in
  // the answer is the flipped state.
  auto st = db_.prepare("SELECT COUNT(*) FROM reactions WHERE message_id = ?");
  st.bind(1, id);
  st.step();
  const std::int64_t count = st.int64(0);
  if (events_) {
    events_->publish(realtime_topic(room.key), "reaction", {{"message_id", id}, {"count", count}});
  }
  return Answer::ok({{"count", count}, {"reacted", !reacted}});
}

// The cursor is a plain decimal row offset. For example, limit 20 with cursor "40" fetches 21 rows
// from offset 40. If all 21 arrive, the last is dropped and nextCursor becomes "60". Rows are
// ordered by reaction time, then member id, so ties keep a fixed order across pages.
Answer ChatStore::reactors(const std::string& me, const std::string& id, int limit,
                           const std::optional<std::string>& cursor) {
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  if (!msg || gone) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
  if (before_history(me, room, *msg)) return Answer::error(404, "message_not_found");
  if (limit < 1 || limit > 100) return Answer::error(400, "invalid_limit");
  std::int64_t offset = 0;
  if (cursor) {
    try {
      std::size_t used = 0;
      // The whole string must be consumed and the value must be at least 0. Overflow throws
      // out_of_range, which the catch also turns into invalid_cursor.
      offset = std::stoll(*cursor, &used);
      if (used != cursor->size() || offset < 0) throw std::invalid_argument("cursor");
    } catch (const std::exception&) {
      return Answer::error(400, "invalid_cursor");
    }
  }
  auto st = db_.prepare(
      "SELECT p.id, p.nickname, p.avatar_url, x.created_at FROM reactions x JOIN members p "
      "ON p.id = x.member_id WHERE x.message_id = ? ORDER BY x.created_at, p.id LIMIT ? OFFSET ?");
  st.bind(1, id).bind(2, limit + 1).bind(3, offset);
  json items = json::array();
  while (st.step()) {
    items.push_back({{"userId", st.text(0)},
                     {"nickname", st.text(1)},
                     {"avatarThumbUrl", st.is_null(2) ? json(nullptr) : json(st.text(2))},
                     {"reactedAt", iso_time(st.int64(3))},
                     {"isMe", st.text(0) == me},
                     {"masked", false}});
  }
  json next = nullptr;
  if (static_cast<int>(items.size()) > limit) {
    items.erase(items.end() - 1);
    next = std::to_string(offset + limit);
  }
  // The count is the reaction_count read when the message was looked up, not recounted here.
  return Answer::ok({{"items", items}, {"nextCursor", next}, {"count", (*msg)["reaction_count"]}});
}

// The reason is checked before the message lookup. A member may report a given message once (409
// after that). Reports are also spaced by report_interval_s per member, across all messages.
Answer ChatStore::report(const std::string& me, const std::string& id, const json& body) {
  const std::string* reason = string_field(body, "reason");
  if (!reason || !kReportReasons.count(*reason)) {
    return Answer::error(400, "invalid_reason");
  }
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  if (!msg || gone) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
  if (before_history(me, room, *msg)) return Answer::error(404, "message_not_found");
  {
    auto st = db_.prepare("SELECT 1 FROM reports WHERE message_id = ? AND member_id = ?");
    st.bind(1, id).bind(2, me);
    if (st.step()) return Answer::error(409, "already_reported");
  }
  auto last = db_.prepare("SELECT MAX(created_at) FROM reports WHERE member_id = ?");
  last.bind(1, me);
  const std::int64_t now = clock_.now_ms();
  // MAX over no rows still yields one row holding NULL, hence the is_null test.
  if (last.step() && !last.is_null(0)) {
    const std::int64_t wait = last.int64(0) + config_.report_interval_s * 1000LL - now;
    if (wait > 0) {
      // The wait is rounded up to whole seconds. For example, with a 60 s interval, a last report
      // at 10,000 ms and now at 40,500 ms, the wait is 29,500 ms and retryAfter is 30.
      return Answer::error(429, "rate_limited", {{"retryAfter", (wait + 999) / 1000}});
    }
  }
  db_.prepare("INSERT INTO reports (message_id, member_id, reason, created_at) VALUES (?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, me)
      .bind(3, *reason)
      .bind(4, now)
      .run();
  return Answer::ok({{"ok", true}});
}

}  // namespace lumora::service
