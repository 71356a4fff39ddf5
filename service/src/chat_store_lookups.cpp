// Lookups: mention suggestions, mentions, search; presence and support messages.
#include "chat_store.hpp"

#include "chat_store_sql.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

// Support messages reach people: a handful an hour is plenty for one member.
constexpr int kSupportLimit = 5;
// Together with kSupportLimit this lets one member send at most five support messages per window
// of 3600 seconds, as rate_allowed counts them.
constexpr int kSupportWindowS = 3600;

// Gives "video" only when the entry's type field is the string "video"; any other type, or none,
// counts as "image".
std::string media_kind_of(const json& first) {
  const std::string* type = string_field(first, "type");
  return type && *type == "video" ? "video" : "image";
}

}  // namespace
// An empty query after trimming answers an empty list without checking the room. A query longer
// than 50 UTF-16 units is refused. A room key, when given, must pass room_for, whose refusal is
// sent back as is.
Answer ChatStore::mention_suggestions(const std::string& me, const std::string& q_raw,
                                      const std::optional<std::string>& key) {
  const std::string q = trim(q_raw);
  if (q.empty()) return Answer::ok({{"users", json::array()}});
  if (utf16_length(q) > 50) return Answer::error(400, "invalid_query");
  std::optional<RoomRef> room;
  if (key) {
    Answer refusal;
    room = room_for(me, key, refusal);
    if (!room) return refusal;
  }
  // Suggestions are limited to the room's current members only for a room that is not global; with
  // no key, or the global room, every eligible member can be suggested.
  const bool scoped = room && room->kind != "global";
  // Leaves out me, the system sender, and members who are inactive, not onboarded or without a
  // nickname. The match is a case-insensitive substring, ordered by where the match starts and
  // then by nickname, so "an" ranks "Ana" before "Dana"; at most 10 rows. "?4 = ?4" keeps
  // parameter 4 in the unscoped text so the same four binds fit both forms.
  auto st = db_.prepare(
      std::string("SELECT p.id, p.nickname, p.avatar_url FROM members p WHERE p.id != ?1 "
                  "AND p.id != ?2 AND p.active = 1 AND p.onboarded = 1 AND p.nickname != '' "
                  "AND instr(lower(p.nickname), lower(?3)) > 0 ") +
      (scoped ? "AND p.id IN (SELECT member_id FROM room_members WHERE room_id = ?4 "
                "AND left = 0) "
              : "AND ?4 = ?4 ") +
      "ORDER BY instr(lower(p.nickname), lower(?3)), p.nickname LIMIT 10");
  // When unscoped, 0 is bound only to fill parameter 4.
  st.bind(1, me).bind(2, kSystemSenderId).bind(3, q).bind(4, scoped ? room->id : 0);
  json users = json::array();
  while (st.step()) {
    users.push_back({{"userId", st.text(0)},
                     {"nickname", st.text(1)},
                     {"avatarUrl", st.is_null(2) ? json(nullptr) : json(st.text(2))}});
  }
  return Answer::ok({{"users", users}});
}

// Lists mentions of me in one room, newest first, counting only live messages after me's history
// cut-off. "count" is the number of items returned, so it never exceeds 50.
Answer ChatStore::mentions(const std::string& me, const std::optional<std::string>& key) {
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  auto st = db_.prepare(std::string("SELECT m.id, m.seq, m.sender_id, m.sender_nickname, "
                                    "m.created_at FROM messages m JOIN message_mentions mm ON "
                                    "mm.message_rowid = m.rowid WHERE mm.member_id = ? AND "
                                    "m.room_id = ? AND m.seq > ? AND ") +
                        kLive + " ORDER BY m.seq DESC LIMIT 50");
  st.bind(1, me).bind(2, room->id).bind(3, visible_from(me, *room));
  json items = json::array();
  while (st.step()) {
    items.push_back({{"messageId", st.text(0)},
                     {"seq", st.int64(1)},
                     {"actorId", st.text(2)},
                     {"actorNickname", st.text(3)},
                     {"createdAt", iso_time(st.int64(4))}});
  }
  return Answer::ok({{"items", items}, {"count", items.size()}});
}

// The query must be 2 to 50 UTF-16 units after trimming, and the limit 1 to 50.
Answer ChatStore::search(const std::string& me, const SearchQuery& query) {
  const std::string q = trim(query.q);
  if (utf16_length(q) < 2 || utf16_length(q) > 50) return Answer::error(400, "invalid_query");
  if (query.limit < 1 || query.limit > 50) return Answer::error(400, "invalid_limit");
  std::vector<std::pair<std::int64_t, std::int64_t>> scope;  // room id, visible from
  if (query.room_key) {
    Answer refusal;
    const auto room = room_for(me, query.room_key, refusal);
    if (!room) return refusal;
    scope.emplace_back(room->id, visible_from(me, *room));
  } else {
    // With no room key, the scope is the global room's whole history, since it starts from seq 0.
    // It also includes each joined, not-left room from that room's visible_from_seq, but DMs only
    // when DMs are enabled and groups only when include_groups is set.
    scope.emplace_back(find_room("global")->id, 0);
    auto st = db_.prepare(
        "SELECT r.id, rm.visible_from_seq, r.kind FROM rooms r JOIN room_members rm ON "
        "rm.room_id = r.id WHERE rm.member_id = ? AND rm.left = 0");
    st.bind(1, me);
    while (st.step()) {
      const std::string kind = st.text(2);
      if ((kind == "dm" && config_.dm_enabled) || (kind == "group" && query.include_groups)) {
        scope.emplace_back(st.int64(0), st.int64(1));
      }
    }
  }
  // One "(room AND seq)" clause per scope entry, joined by OR, so three rooms give six
  // placeholders before the rest of the query.
  std::string where;
  for (std::size_t i = 0; i < scope.size(); ++i) {
    where += (i ? " OR " : "") + std::string("(m.room_id = ? AND m.seq > ?)");
  }
  auto st = db_.prepare(std::string("SELECT m.rowid, m.id, m.seq, r.key, m.sender_nickname, "
                                    "m.content, m.created_at, m.media FROM messages m JOIN rooms r "
                                    "ON r.id = m.room_id WHERE (") +
                        where + ") AND " + kLive +
                        " AND instr(lower(m.content), lower(?)) > 0 AND m.rowid < ? "
                        "ORDER BY m.rowid DESC LIMIT ?");
  // The binds follow placeholder order: each room's id and cut-off, then the text, the rowid
  // cursor and the row limit.
  int i = 1;
  for (const auto& [room_id, from] : scope) {
    st.bind(i++, room_id);
    st.bind(i++, from);
  }
  st.bind(i++, q);
  // "before" is an exclusive rowid cursor; without it INT64_MAX lets every row through.
  st.bind(i++, query.before.value_or(INT64_MAX));
  // Fetching one row past the limit shows whether a next page exists without counting.
  st.bind(i++, query.limit + 1);
  json items = json::array();
  // The rowid of the last item kept becomes nextCursor. For example, with limit 20 and 21 rows
  // back, the 21st sets more, and the cursor is the 20th row's rowid, so the next call resumes
  // strictly below it.
  std::int64_t last_rowid = 0;
  bool more = false;
  while (st.step()) {
    if (static_cast<int>(items.size()) == query.limit) {
      more = true;  // one row past the page: another page exists
      break;
    }
    // Media is stored as JSON text; only a non-empty array counts, and its first entry decides
    // media_kind.
    const json media = parse_or_null(st.optional_text(7));
    const bool has_media = media.is_array() && !media.empty();
    last_rowid = st.int64(0);
    items.push_back({{"id", st.text(1)},
                     {"seq", st.int64(2)},
                     {"room_id", st.text(3)},
                     {"sender_nickname", st.text(4)},
                     {"content", st.text(5)},
                     {"created_at", iso_time(st.int64(6))},
                     {"has_media", has_media},
                     {"media_kind", has_media ? json(media_kind_of(media[0])) : json(nullptr)}});
  }
  return Answer::ok(
      {{"items", items}, {"nextCursor", more ? json(std::to_string(last_rowid)) : json(nullptr)}});
}

// Accepts only "active" or "idle". Each member has one presence row, overwritten on every report
// with the current time.
Answer ChatStore::presence(const std::string& me, const json& body) {
  const std::string* state = string_field(body, "state");
  if (!state || (*state != "active" && *state != "idle")) {
    return Answer::error(400, "invalid_state");
  }
  db_.prepare(
         "INSERT INTO presence (member_id, state, updated_at) VALUES (?, ?, ?) "
         "ON CONFLICT (member_id) DO UPDATE SET state = excluded.state, "
         "updated_at = excluded.updated_at")
      .bind(1, me)
      .bind(2, *state)
      .bind(3, clock_.now_ms())
      .run();
  return Answer::ok({{"ok", true}});
}

// Both fields must be non-blank after trimming, but the length limits (50 and 2000 UTF-16 units)
// apply to the untrimmed text, which is also what gets stored. A malformed request is refused
// before the rate limit is consulted.
Answer ChatStore::support_contact(const std::string& me, const json& body) {
  const auto text_ok = [&](const std::string* text, std::size_t max) {
    return text && !trim(*text).empty() && utf16_length(*text) <= max;
  };
  const std::string* category = string_field(body, "category");
  const std::string* message = string_field(body, "message");
  if (!text_ok(category, 50) || !text_ok(message, 2000)) {
    return Answer::error(400, "invalid_request");
  }
  int retry_after = 0;
  if (!rate_allowed(support_log_, me, kSupportLimit, kSupportWindowS, retry_after)) {
    return Answer::error(429, "rate_limited", {{"retryAfter", retry_after}});
  }
  db_.prepare(
         "INSERT INTO support_contacts (member_id, category, message, created_at) "
         "VALUES (?, ?, ?, ?)")
      .bind(1, me)
      .bind(2, *category)
      .bind(3, *message)
      .bind(4, clock_.now_ms())
      .run();
  return Answer::ok({{"ok", true}});
}

}  // namespace lumora::service
