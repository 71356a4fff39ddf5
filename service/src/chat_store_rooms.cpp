// Rooms: who may use which, room rows, DMs, groups, mutes and blocks.
#include "chat_store.hpp"

#include <algorithm>

#include "chat_store_sql.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;
std::optional<RoomRef> ChatStore::find_room(const std::string& key) {
  auto st = db_.prepare("SELECT id, key, kind FROM rooms WHERE key = ?");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return RoomRef{st.int64(0), st.text(1), st.text(2)};
}

// Hidden DMs still count, because only left ends participation.
bool ChatStore::is_participant(const std::string& me, const RoomRef& room) {
  if (room.kind == "global") return true;
  auto st =
      db_.prepare("SELECT 1 FROM room_members WHERE room_id = ? AND member_id = ? AND left = 0");
  st.bind(1, room.id).bind(2, me);
  return st.step();
}

// Messages with seq at or below this value are hidden from the member. The global room and a
// member without a row start at 0.
std::int64_t ChatStore::visible_from(const std::string& me, const RoomRef& room) {
  if (room.kind == "global") return 0;
  auto st =
      db_.prepare("SELECT visible_from_seq FROM room_members WHERE room_id = ? AND member_id = ?");
  st.bind(1, room.id).bind(2, me);
  return st.step() ? st.int64(0) : 0;
}

// A member who never read the room is at 0.
std::int64_t ChatStore::read_position(const std::string& me, const RoomRef& room) {
  auto st =
      db_.prepare("SELECT last_read_seq FROM read_positions WHERE member_id = ? AND room_id = ?");
  st.bind(1, me).bind(2, room.id);
  return st.step() ? st.int64(0) : 0;
}

// A missing key means "global". Other keys must be "group:" or "dm:" followed by 1 to 17 digits.
// For example, "dm:12" is looked up, while "dm:", "dm:1a" or "room:5" give invalid_room.
std::optional<RoomRef> ChatStore::room_for(const std::string& me,
                                           const std::optional<std::string>& key, Answer& refusal) {
  const std::string k = key.value_or("global");
  const bool group = k.rfind("group:", 0) == 0, dm = k.rfind("dm:", 0) == 0;
  if (k != "global") {
    const std::string id = group || dm ? k.substr(group ? 6 : 3) : std::string();
    const bool digits =
        !id.empty() && id.size() < 18 &&
        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!(group || dm) || !digits) {
      refusal = Answer::error(400, "invalid_room");
      return std::nullopt;
    }
  }
  const auto room = find_room(k);
  // An unknown room and a room of others look the same, so room ids cannot be probed.
  if (!room || !is_participant(me, *room)) {
    refusal = Answer::error(403, "not_room_member");
    return std::nullopt;
  }
  return room;
}

// Topics are "chat:" plus a room key. For example, "chat:group:7" is allowed when room_for accepts
// "group:7" for this member. Any other prefix is refused.
bool ChatStore::may_join_topic(const std::string& member_id, const std::string& topic) {
  if (topic.rfind("chat:", 0) != 0) return false;
  Answer refusal;
  return room_for(member_id, topic.substr(5), refusal).has_value();
}

// The newest live message above from, or null when there is none. Text is cut to 80 UTF-16 units.
// A message with stored media but no text gets a fixed label instead of an empty excerpt.
json ChatStore::last_message(const RoomRef& room, std::int64_t from) {
  auto st =
      db_.prepare(std::string("SELECT m.seq, m.created_at, m.content, m.sender_nickname, "
                              "m.media FROM messages m WHERE m.room_id = ? AND m.seq > ? AND ") +
                  kLive + " ORDER BY m.seq DESC LIMIT 1");
  st.bind(1, room.id).bind(2, from);
  if (!st.step()) return nullptr;
  std::string excerpt = utf16_prefix(st.text(2), 80);
  if (excerpt.empty() && !st.is_null(4)) excerpt = "사진";
  return {{"seq", st.int64(0)},
          {"created_at", iso_time(st.int64(1))},
          {"excerpt", excerpt},
          {"sender_nickname", st.text(3)}};
}

std::pair<std::int64_t, bool> ChatStore::unread_in(const std::string& me, const RoomRef& room,
                                                   bool cap) {
  // Counting starts after whichever is later: the read position or the member's history start.
  const std::int64_t from = std::max(read_position(me, room), visible_from(me, room));
  // Counting stops at 100: beyond 99 only the fact that the count was capped matters.
  auto st = db_.prepare(std::string("SELECT COUNT(*) FROM (SELECT 1 FROM messages m WHERE "
                                    "m.room_id = ? AND m.seq > ? AND m.sender_id != ? AND ") +
                        kLive + (cap ? " LIMIT 100)" : ")"));
  st.bind(1, room.id).bind(2, from).bind(3, me);
  st.step();
  const std::int64_t n = st.int64(0);
  // For example, 250 unread messages stop at 100 rows in the subquery, and the result is 99 with
  // the capped flag set.
  if (cap && n > 99) return {99, true};
  return {n, false};
}

// DM counts are uncapped and DM rows carry no unreadCapped key. muted appears for DMs and groups,
// name only for groups. A DM's peer is the other member row, even if that member left. When no
// such row exists, an empty peer is used.
json ChatStore::room_row(const std::string& me, const RoomRef& room) {
  const auto [count, capped] = unread_in(me, room, room.kind != "dm");
  json row = {{"kind", room.kind},
              {"roomId", room.key},
              {"lastMessage", last_message(room, visible_from(me, room))},
              {"unreadCount", count}};
  if (room.kind != "dm") row["unreadCapped"] = capped;
  if (room.kind != "global") {
    auto st = db_.prepare("SELECT 1 FROM mutes WHERE member_id = ? AND room_id = ?");
    st.bind(1, me).bind(2, room.id);
    row["muted"] = st.step();
  }
  if (room.kind == "group") {
    auto st = db_.prepare("SELECT name FROM rooms WHERE id = ?");
    st.bind(1, room.id);
    row["name"] = st.step() ? st.text(0) : "";
  }
  if (room.kind == "dm") {
    auto st = db_.prepare(
        "SELECT p.id, p.nickname, p.avatar_url FROM room_members rm JOIN members p "
        "ON p.id = rm.member_id WHERE rm.room_id = ? AND rm.member_id != ?");
    st.bind(1, room.id).bind(2, me);
    if (st.step()) {
      row["peer"] = {{"userId", st.text(0)},
                     {"nickname", st.text(1)},
                     {"profileImage", st.is_null(2) ? json(nullptr) : json(st.text(2))}};
    } else {
      row["peer"] = {{"userId", nullptr}, {"nickname", ""}, {"profileImage", nullptr}};
    }
  }
  return row;
}

namespace {

// Newest activity first; rooms without messages keep their creation order at the end.
void sort_by_last_message(std::vector<json>& rows) {
  // Rows are ordered by their created_at strings, descending. A row with no message uses the empty
  // string and so sorts last. stable_sort keeps the input order between ties.
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    const auto t = [](const json& r) {
      return r["lastMessage"].is_object() ? r["lastMessage"]["created_at"].get<std::string>()
                                          : std::string();
    };
    return t(a) > t(b);
  });
}

}  // namespace

// Lists only DMs the member has neither left nor hidden. The query's room id order is what ties
// fall back to.
Answer ChatStore::dm_rooms(const std::string& me) {
  if (!config_.dm_enabled) return Answer::error(503, "feature_disabled");
  std::vector<json> rows;
  auto st = db_.prepare(
      "SELECT r.id, r.key, r.kind FROM rooms r JOIN room_members rm ON rm.room_id = r.id "
      "WHERE rm.member_id = ? AND r.kind = 'dm' AND rm.left = 0 AND rm.hidden = 0 ORDER BY r.id");
  st.bind(1, me);
  while (st.step()) rows.push_back(room_row(me, RoomRef{st.int64(0), st.text(1), st.text(2)}));
  sort_by_last_message(rows);
  return Answer::ok({{"items", rows}});
}

Answer ChatStore::rooms(const std::string& me) {
  std::vector<json> items{room_row(me, *find_room("global"))};
  if (config_.dm_enabled) {
    const Answer dms = dm_rooms(me);
    // dm_rooms is called only when DMs are enabled, so the 503 answer, which has no items, is
    // never read here.
    for (const auto& row : dms.body["items"]) items.push_back(row);
  }
  // The open chat takes its place among the DMs by its newest message, as the real service does.
  sort_by_last_message(items);
  std::vector<json> groups;
  auto st = db_.prepare(
      "SELECT r.id, r.key, r.kind FROM rooms r JOIN room_members rm ON rm.room_id = r.id "
      "WHERE rm.member_id = ? AND r.kind = 'group' AND rm.left = 0 ORDER BY r.id");
  st.bind(1, me);
  while (st.step()) groups.push_back(room_row(me, RoomRef{st.int64(0), st.text(1), st.text(2)}));
  sort_by_last_message(groups);
  return Answer::ok({{"items", items}, {"groupRooms", groups}, {"dmEnabled", config_.dm_enabled}});
}

// The pair is stored sorted as dm_low/dm_high, so A opening B and B opening A find the same room.
// Reopening an existing room only clears left and hidden for me; visible_from_seq and the peer's
// row stay as they are. Reopening is not charged against the daily limit.
Answer ChatStore::open_dm(const std::string& me, const json& body) {
  if (!config_.dm_enabled) return Answer::error(503, "feature_disabled");
  const std::string* target_in = string_field(body, "targetUserId");
  if (!target_in || target_in->size() > 64) return Answer::error(400, "target_not_found");
  const std::string target = *target_in;
  const auto self = member(me);
  if (!self || self->nickname.empty() || !self->onboarded) {
    return Answer::error(403, "nickname_not_set");
  }
  if (target == me) return Answer::error(400, "self_dm_not_allowed");
  const auto peer = member(target);
  if (!peer || !peer->active || target == kSystemSenderId || peer->nickname.empty()) {
    return Answer::error(404, "target_not_found");
  }
  {
    auto st = db_.prepare(
        "SELECT 1 FROM blocks WHERE (member_id = ?1 AND blocked_id = ?2) OR "
        "(member_id = ?2 AND blocked_id = ?1)");
    st.bind(1, me).bind(2, target);
    if (st.step()) return Answer::error(403, "blocked");
  }
  // For example, ids "b" and "a" give low "a" and high "b" whoever opens the DM.
  const std::string low = std::min(me, target), high = std::max(me, target);
  const json peer_json = {
      {"userId", peer->id},
      {"nickname", peer->nickname},
      {"profileImage", peer->avatar_url ? json(*peer->avatar_url) : json(nullptr)}};
  Transaction tx(db_);
  auto st = db_.prepare("SELECT id, key FROM rooms WHERE dm_low = ? AND dm_high = ?");
  st.bind(1, low).bind(2, high);
  if (st.step()) {
    const std::int64_t room_id = st.int64(0);
    const std::string key = st.text(1);
    db_.prepare("UPDATE room_members SET left = 0, hidden = 0 WHERE room_id = ? AND member_id = ?")
        .bind(1, room_id)
        .bind(2, me)
        .run();
    tx.commit();
    return Answer::ok({{"roomId", key}, {"peer", peer_json}});
  }
  const std::int64_t now = clock_.now_ms();
  auto count = db_.prepare("SELECT COUNT(*) FROM dm_opens WHERE member_id = ? AND opened_at > ?");
  // The limit counts DMs this member created in the last 86,400,000 ms (24 hours).
  count.bind(1, me).bind(2, now - 24LL * 3600 * 1000);
  count.step();
  if (count.int64(0) >= config_.dm_daily_limit) {
    return Answer::error(429, "dm_daily_limit_exceeded");
  }
  // The key is only known once the rowid exists. The row is inserted as 'dm:new' and renamed to
  // "dm:<id>" in the same transaction.
  db_.prepare(
         "INSERT INTO rooms (key, kind, dm_low, dm_high, created_by, created_at) "
         "VALUES ('dm:new', 'dm', ?, ?, ?, ?)")
      .bind(1, low)
      .bind(2, high)
      .bind(3, me)
      .bind(4, now)
      .run();
  const std::int64_t room_id = sqlite3_last_insert_rowid(db_.handle());
  const std::string key = "dm:" + std::to_string(room_id);
  db_.prepare("UPDATE rooms SET key = ? WHERE id = ?").bind(1, key).bind(2, room_id).run();
  for (const auto& who : {me, target}) {
    db_.prepare("INSERT INTO room_members (room_id, member_id, joined_at) VALUES (?, ?, ?)")
        .bind(1, room_id)
        .bind(2, who)
        .bind(3, now)
        .run();
  }
  db_.prepare("INSERT INTO dm_opens (member_id, room_id, opened_at) VALUES (?, ?, ?)")
      .bind(1, me)
      .bind(2, room_id)
      .bind(3, now)
      .run();
  tx.commit();
  return Answer::ok({{"roomId", key}, {"peer", peer_json}});
}

namespace {

// Only the prefix is checked here; room_for enforces the digits after it.
std::optional<std::string> key_of(const json& body, const char* name, const char* prefix) {
  const std::string* key = string_field(body, name);
  if (!key || key->rfind(prefix, 0) != 0) return std::nullopt;
  return *key;
}

}  // namespace

// Hiding only drops the DM from dm_rooms. The member stays a participant, and the next message in
// the room clears hidden again.
Answer ChatStore::hide_dm(const std::string& me, const json& body) {
  const auto key = key_of(body, "roomId", "dm:");
  if (!key) return Answer::error(400, "invalid_room");
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  db_.prepare("UPDATE room_members SET hidden = 1 WHERE room_id = ? AND member_id = ?")
      .bind(1, room->id)
      .bind(2, me)
      .run();
  return Answer::ok({{"ok", true}});
}

Answer ChatStore::leave_dm(const std::string& me, const json& body) {
  const auto key = key_of(body, "roomId", "dm:");
  if (!key) return Answer::error(400, "invalid_room");
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  // Leaving forgets the history for this member; a later DM with the same peer starts after it.
  db_.prepare(
         "UPDATE room_members SET left = 1, hidden = 0, visible_from_seq = "
         "(SELECT last_seq FROM rooms WHERE id = ?1) WHERE room_id = ?1 AND member_id = ?2")
      .bind(1, room->id)
      .bind(2, me)
      .run();
  // The mute goes with the membership, so it stops counting toward mute_limit.
  db_.prepare("DELETE FROM mutes WHERE member_id = ? AND room_id = ?")
      .bind(1, me)
      .bind(2, room->id)
      .run();
  // Ends the member's realtime subscription. room_for now refuses this member, so may_join_topic
  // also refuses a rejoin.
  if (events_) events_->revoke(me, realtime_topic(room->key));
  return Answer::ok({{"ok", true}});
}

// The key must start with "group:". The member row is deleted by remove_group_member.
Answer ChatStore::leave_group(const std::string& me, const json& body) {
  const auto key = key_of(body, "room_id", "group:");
  if (!key) return Answer::error(400, "invalid_room");
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  return remove_group_member(room->key, me);
}

// muted must be a boolean. Only DM and group keys are accepted, so the open chat cannot be muted.
// Unmuting an unmuted room and muting a muted room both answer success without counting against
// the limit. mute_limit caps a member's mutes across all rooms.
Answer ChatStore::set_muted(const std::string& me, const json& body) {
  const auto muted_in = bool_field(body, "muted");
  if (!muted_in) return Answer::error(400, "invalid_request");
  std::optional<std::string> key = key_of(body, "roomId", "dm:");
  if (!key) key = key_of(body, "roomId", "group:");
  if (!key) return Answer::error(400, "invalid_room");
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  // A missing room and a room of others get the same refusal, so room ids cannot be probed.
  if (!room) return refusal;
  const bool muted = *muted_in;
  if (!muted) {
    db_.prepare("DELETE FROM mutes WHERE member_id = ? AND room_id = ?")
        .bind(1, me)
        .bind(2, room->id)
        .run();
    return Answer::ok({{"muted", false}});
  }
  auto has = db_.prepare("SELECT 1 FROM mutes WHERE member_id = ? AND room_id = ?");
  has.bind(1, me).bind(2, room->id);
  if (has.step()) return Answer::ok({{"muted", true}});
  auto count = db_.prepare("SELECT COUNT(*) FROM mutes WHERE member_id = ?");
  count.bind(1, me);
  count.step();
  if (count.int64(0) >= config_.mute_limit) {
    return Answer::error(409, "mute_limit", {{"limit", config_.mute_limit}});
  }
  db_.prepare("INSERT INTO mutes (member_id, room_id) VALUES (?, ?)")
      .bind(1, me)
      .bind(2, room->id)
      .run();
  return Answer::ok({{"muted", true}});
}

// The room row and its rename to "group:<id>" commit together. Members are added afterwards one by
// one, and the answer of each add_group_member, such as an unknown member, is ignored. Returns the
// new key.
std::string ChatStore::create_group(const std::string& name,
                                    const std::vector<std::string>& members) {
  Transaction tx(db_);
  db_.prepare("INSERT INTO rooms (key, kind, name, created_at) VALUES ('group:new', 'group', ?, ?)")
      .bind(1, name)
      .bind(2, clock_.now_ms())
      .run();
  const std::int64_t id = sqlite3_last_insert_rowid(db_.handle());
  const std::string key = "group:" + std::to_string(id);
  db_.prepare("UPDATE rooms SET key = ? WHERE id = ?").bind(1, key).bind(2, id).run();
  tx.commit();
  for (const auto& m : members) add_group_member(key, m);
  return key;
}

Answer ChatStore::add_group_member(const std::string& room_key, const std::string& member_id) {
  const auto room = find_room(room_key);
  if (!room || room->kind != "group") return Answer::error(404, "room_not_found");
  if (!member(member_id)) return Answer::error(404, "member_not_found");
  // A member who left regains access through the conflict branch, which clears left; joined_at is
  // not changed there.
  db_.prepare(
         "INSERT INTO room_members (room_id, member_id, joined_at) VALUES (?, ?, ?) "
         "ON CONFLICT (room_id, member_id) DO UPDATE SET left = 0")
      .bind(1, room->id)
      .bind(2, member_id)
      .bind(3, clock_.now_ms())
      .run();
  return Answer::ok({{"ok", true}, {"roomId", room->key}});
}

Answer ChatStore::remove_group_member(const std::string& room_key, const std::string& member_id) {
  const auto room = find_room(room_key);
  if (!room || room->kind != "group") return Answer::error(404, "room_not_found");
  db_.prepare("DELETE FROM room_members WHERE room_id = ? AND member_id = ?")
      .bind(1, room->id)
      .bind(2, member_id)
      .run();
  // This must be read right after the membership delete, before the mutes delete changes the
  // count.
  const bool removed = db_.changes() > 0;
  // Stale mutes are removed even when there was no membership to delete.
  db_.prepare("DELETE FROM mutes WHERE member_id = ? AND room_id = ?")
      .bind(1, member_id)
      .bind(2, room->id)
      .run();
  if (!removed) return Answer::error(403, "not_room_member");
  if (events_) events_->revoke(member_id, realtime_topic(room->key));
  return Answer::ok({{"ok", true}});
}

// Stores one direction only. open_dm and DM sends check both directions, so either side's block
// stops both. A repeated block is ignored and still answers ok.
Answer ChatStore::block(const std::string& member_id, const std::string& blocked_id) {
  if (!member(member_id) || !member(blocked_id)) return Answer::error(404, "member_not_found");
  db_.prepare("INSERT OR IGNORE INTO blocks (member_id, blocked_id) VALUES (?, ?)")
      .bind(1, member_id)
      .bind(2, blocked_id)
      .run();
  return Answer::ok({{"ok", true}});
}

}  // namespace lumora::service
