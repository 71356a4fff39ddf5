// Messages: the stored shape, sending, paging, deleting and moderating.
#include "chat_store.hpp"

#include <algorithm>

#include "crypto_util.hpp"

#include "chat_store_sql.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;
// Builds the client view of one row from a query based on kMessageSelect, reading columns by
// position. Stored media or mentions that do not parse as arrays come out as empty arrays.
// sender_level and sender_title are always null and media_expired is always false. Columns 15 and
// 16 are left to message_by_id.
json ChatStore::message_json(Statement& row) {
  json media = parse_or_null(row.optional_text(8));
  json mentions = parse_or_null(row.optional_text(9));
  json m = {{"id", row.text(1)},
            {"seq", row.int64(3)},
            {"room_id", row.text(2)},
            {"sender_id", row.text(4)},
            {"sender_nickname", row.text(5)},
            {"sender_avatar_url", row.is_null(6) ? json(nullptr) : json(row.text(6))},
            {"sender_level", nullptr},
            {"sender_title", nullptr},
            {"sender_weekly_badge", row.is_null(17) ? json(nullptr) : json(row.text(17))},
            {"content", row.text(7)},
            {"media", media.is_array() ? media : json::array()},
            {"media_expired", false},
            {"mentions", mentions.is_array() ? mentions : json::array()},
            {"reply_to", parse_or_null(row.optional_text(10))},
            {"created_at", iso_time(row.int64(12))},
            {"client_msg_id", row.text(11)},
            {"reaction_count", row.int64(13)},
            {"reacted", row.int64(14) != 0}};
  return m;
}

// The lookup is not filtered by kLive, so deleted and moderated messages are still found. Callers
// can then choose between a 404 and a 410 through gone. me is bound as ?1 for the per-viewer
// reaction columns. room and gone are optional out-parameters.
std::optional<json> ChatStore::message_by_id(const std::string& id, const std::string& me,
                                             RoomRef* room, bool* gone) {
  auto st = db_.prepare(std::string(kMessageSelect) + "WHERE m.id = ?2");
  st.bind(1, me).bind(2, id);
  if (!st.step()) return std::nullopt;
  // gone is true when column 15 is nonzero or column 16 is not null. delete_message and
  // moderate_message set the deleted and moderated columns that make a message gone.
  if (gone) *gone = st.int64(15) != 0 || !st.is_null(16);
  // Column 2 holds the room key, which find_room resolves back into a RoomRef.
  if (room) *room = *find_room(st.text(2));
  return message_json(st);
}

namespace {

// A longer blur string is refused with invalid_media.
constexpr std::size_t kMaxBlurLength = 100;  // a blur hash is a few dozen characters
// This is the bound for width and height alike, checked in side_of.
constexpr std::int64_t kMaxMediaSide = 100'000;
// Duration limit in seconds, 86,400. It applies only to video entries.
constexpr std::int64_t kMaxVideoSeconds = 24 * 3600;

// A dimension given by the sender: absent or null is 0, anything but a sane integer refused.
std::optional<std::int64_t> side_of(const json& entry, const char* key) {
  if (!field(entry, key)) return 0;
  const auto n = int_field(entry, key);
  // A non-integer, a negative value or a value above kMaxMediaSide gives nullopt, and media_ref
  // turns that into invalid_media.
  if (!n || *n < 0 || *n > kMaxMediaSide) return std::nullopt;
  return n;
}

}  // namespace

// Checks one sender-supplied media entry and returns the normalized reference that gets stored.
// refusal is preset to invalid_media, so every early nullopt carries that error. The one exception
// is a video from a non-admin, which gets video_too_large. A missing type means an image, and only
// video references get a type key.
std::optional<json> ChatStore::media_ref(const std::string& me, const json& entry, bool as_admin,
                                         Answer& refusal) {
  refusal = Answer::error(400, "invalid_media");
  const std::string* path = string_field(entry, "path");
  // The path must be 1 to 200 bytes.
  if (!path || path->empty() || path->size() > 200) return std::nullopt;
  const std::string* type = string_field(entry, "type");
  // A type key that is present but not a string is refused.
  if (field(entry, "type") && !type) return std::nullopt;
  if (type && *type != "image" && *type != "video") return std::nullopt;
  const bool video = type && *type == "video";
  if (video && !as_admin) {
    refusal = Answer::error(400, "video_too_large");
    return std::nullopt;
  }
  const json* blur_in = field(entry, "blur");
  if (blur_in &&
      (!blur_in->is_string() || blur_in->get_ref<const std::string&>().size() > kMaxBlurLength)) {
    return std::nullopt;
  }
  auto width = side_of(entry, "width"), height = side_of(entry, "height");
  if (!width || !height) return std::nullopt;
  // For a non-admin, the width and height read from media_objects replace whatever the sender
  // gave. An admin's values are kept, and an absent side is 0.
  if (!as_admin) {
    // Only the sender's own finished uploads may be attached; their size is what was measured.
    auto st = db_.prepare(
        "SELECT width, height FROM media_objects WHERE path = ? AND owner_id = ? AND uploaded = 1");
    st.bind(1, *path).bind(2, me);
    if (!st.step()) return std::nullopt;
    width = st.int64(0);
    height = st.int64(1);
  }
  json ref = {{"path", *path},
              {"width", *width},
              {"height", *height},
              {"blur", blur_in ? *blur_in : json("")}};
  if (video) {
    ref["type"] = "video";
    // The poster is checked only when the key is present. It may be an empty string, and it has a
    // 200-byte limit.
    if (field(entry, "poster_path")) {
      const std::string* poster = string_field(entry, "poster_path");
      if (!poster || poster->size() > 200) return std::nullopt;
      ref["poster_path"] = *poster;
    }
    if (const json* duration = field(entry, "duration")) {
      // Any JSON number in the range 0 to 86,400 is accepted, fractions included.
      if (!duration->is_number() || *duration < 0 || *duration > kMaxVideoSeconds) {
        return std::nullopt;
      }
      ref["duration"] = *duration;
    }
  }
  return ref;
}

// refusal is preset to invalid_reply_to for every failure. The quoted message must be live, in the
// same room, and above the sender's visible_from. So history hidden after leaving a DM, or deleted
// messages, cannot be quoted.
std::optional<json> ChatStore::reply_preview(const std::string& me, const RoomRef& room,
                                             const json& reply_in, Answer& refusal) {
  refusal = Answer::error(400, "invalid_reply_to");
  const auto seq = int_field(reply_in, "seq");
  // The seq must be an integer of at least 1.
  if (!seq || *seq <= 0) return std::nullopt;
  // The quote is built here from the message itself: what the sender says about it (its
  // author, its text) is never stored or passed on.
  auto st = db_.prepare(std::string("SELECT m.sender_id, m.sender_nickname, m.content, m.media "
                                    "FROM messages m WHERE m.room_id = ? AND m.seq = ? AND "
                                    "m.seq > ? AND ") +
                        kLive);
  st.bind(1, room.id).bind(2, *seq).bind(3, visible_from(me, room));
  if (!st.step()) return std::nullopt;
  const json media = parse_or_null(st.optional_text(3));
  const bool has_media = media.is_array() && !media.empty();
  json kind = nullptr;
  if (has_media) {
    const std::string* type = string_field(media[0], "type");
    // The kind comes only from the first media entry. An entry without type counts as an image,
    // which matches media_ref storing a type only for videos.
    kind = type && *type == "video" ? "video" : "image";
  }
  return json{{"seq", *seq},
              {"sender_id", st.text(0)},
              {"sender_nickname", st.text(1)},
              {"excerpt", utf16_prefix(st.text(2), 80)},
              {"has_media", has_media},
              {"media_kind", kind}};
}

// The checks run in a fixed order: client id, sender status, room, duplicate resend, body shape,
// media, mentions, reply, soft words, rate limit, DM blocks. Only then does a transaction allocate
// the seq and write the rows. Admins skip the upload ownership check, the video refusal, the soft
// words, the rate limit and the nickname requirement. The system sender also skips the suspension
// check and the membership check.
Answer ChatStore::send_message(const std::string& me, const json& body, bool as_admin) {
  if (!body.is_object()) return Answer::error(400, "invalid_request");
  std::string cmid;
  if (const json* given = field(body, "client_msg_id")) {
    if (!valid_client_msg_id(*given)) return Answer::error(400, "invalid_client_msg_id");
    cmid = given->get<std::string>();
  } else if (as_admin) {
    // Only admins may omit the id. They get a generated one prefixed with "admin-".
    cmid = "admin-" + random_hex(8);
  } else {
    return Answer::error(400, "invalid_client_msg_id");
  }
  const auto sender = member(me);
  if (!sender) return Answer::error(404, "member_not_found");
  const bool system = me == kSystemSenderId;
  if (!system) {
    if (!sender->active) return Answer::error(403, "user_suspended");
    if (!as_admin && (sender->nickname.empty() || !sender->onboarded)) {
      return Answer::error(403, "nickname_not_set");
    }
  }
  const auto room_key = optional_string(body, "room_id");
  Answer refusal;
  std::optional<RoomRef> room;
  // The system sender resolves the room directly (default "global"), so it can post to rooms it is
  // not a member of.
  if (system) {
    room = find_room(room_key.value_or("global"));
    if (!room) return Answer::error(404, "room_not_found");
  } else {
    room = room_for(me, room_key, refusal);
    if (!room) return refusal;
  }
  // A resend with the same id answers the stored message instead of storing a second copy.
  {
    // This runs before the body is validated, so a retry with the same client_msg_id returns the
    // stored message whatever the body now holds. ?1 and ?3 are both me: the viewer for the
    // reaction columns and the sender filter.
    auto st = db_.prepare(std::string(kMessageSelect) +
                          "WHERE m.room_id = ?2 AND m.sender_id = ?3 AND m.client_msg_id = ?4");
    st.bind(1, me).bind(2, room->id).bind(3, me).bind(4, cmid);
    if (st.step()) return Answer::ok(message_json(st));
  }
  const json* content_in = field(body, "content");
  if (content_in && !content_in->is_string()) return Answer::error(400, "invalid_request");
  const std::string content = content_in ? content_in->get<std::string>() : std::string();
  // The limit is counted in UTF-16 units, not bytes.
  if (utf16_length(content) > 1000)
    return Answer::error(400, "content_too_long", {{"limit", 1000}});

  // Absent media or mentions point at this shared empty array, so the size checks and loops below
  // need no null case.
  static const json kNoEntries = json::array();
  const json* media_in = field(body, "media");
  const json* mentions_in = field(body, "mentions");
  if ((media_in && !media_in->is_array()) || (mentions_in && !mentions_in->is_array())) {
    return Answer::error(400, "invalid_request");
  }
  if (!media_in) media_in = &kNoEntries;
  if (!mentions_in) mentions_in = &kNoEntries;
  // Both limits count raw entries, before unknown members are dropped and duplicates are skipped.
  if (mentions_in->size() > 5) return Answer::error(400, "mentions_limit_exceeded", {{"limit", 5}});
  if (media_in->size() > 5) return Answer::error(400, "media_limit_exceeded", {{"limit", 5}});
  json media = json::array();
  for (const auto& entry : *media_in) {
    auto ref = media_ref(me, entry, as_admin, refusal);
    if (!ref) return refusal;
    media.push_back(std::move(*ref));
  }
  json mentions = json::array();
  std::vector<std::string> mentioned;
  // Each entry needs a string userId of at most 64 bytes. The stored nickname comes from the
  // member record, not from the body. Duplicates are detected by resolved id.
  for (const auto& entry : *mentions_in) {
    const std::string* user_id = string_field(entry, "userId");
    if (!user_id || user_id->size() > 64) return Answer::error(400, "invalid_request");
    const auto who = member(*user_id);
    if (!who) continue;  // a member who vanished is simply not mentioned
    if (std::find(mentioned.begin(), mentioned.end(), who->id) != mentioned.end()) continue;
    mentioned.push_back(who->id);
    mentions.push_back({{"userId", who->id}, {"nickname", who->nickname}});
  }
  // Mentions alone do not make a message sendable. Whitespace-only text needs at least one media
  // entry.
  if (trim(content).empty() && media.empty())
    return Answer::error(400, "content_or_media_required");

  json reply = nullptr;
  if (const json* reply_in = field(body, "reply_to")) {
    auto preview = reply_preview(me, *room, *reply_in, refusal);
    if (!preview) return refusal;
    reply = std::move(*preview);
  }

  // A soft-word hit returns ok with soft_warn and the client_msg_id, and stores nothing. The
  // client resends with force true to store it. The warning returns before rate_allowed is
  // reached.
  if (!as_admin) {
    const bool force = bool_field(body, "force") == true;
    if (!force) {
      const std::string lowered = lower_ascii(content);
      for (const auto& word : config_.soft_words) {
        // The match is a case-insensitive ASCII substring test. Empty words are skipped because an
        // empty needle would match every message.
        if (!word.empty() && lowered.find(lower_ascii(word)) != std::string::npos) {
          return Answer::ok(
              {{"soft_warn", true}, {"hint", config_.soft_warn_hint}, {"client_msg_id", cmid}});
        }
      }
    }
    int retry_after = 0;
    if (!rate_allowed(send_log_, me, config_.send_limit, config_.send_window_s, retry_after)) {
      return Answer::error(429, "chat_rate_limited", {{"retryAfter", retry_after}});
    }
  }
  // Refuses when a block exists in either direction between the sender and any other member row of
  // the DM. The join does not filter on left, so members who left are included.
  if (room->kind == "dm" && !system) {
    auto st = db_.prepare(
        "SELECT 1 FROM blocks b JOIN room_members rm ON rm.room_id = ?1 AND rm.member_id != ?2 "
        "WHERE (b.member_id = ?2 AND b.blocked_id = rm.member_id) OR "
        "(b.member_id = rm.member_id AND b.blocked_id = ?2)");
    st.bind(1, room->id).bind(2, me);
    if (st.step()) return Answer::error(403, "blocked");
  }

  const std::string id = random_hex(12);
  const std::int64_t now = clock_.now_ms();
  // The seq increment, message row, mention rows, media rows, DM unhide and read position are
  // committed together.
  Transaction tx(db_);
  // The seq is allocated by bumping rooms.last_seq and reading it back. For example, last_seq 41
  // gives this message seq 42. step reads the returned row and run finishes the statement.
  auto next =
      db_.prepare("UPDATE rooms SET last_seq = last_seq + 1 WHERE id = ? RETURNING last_seq");
  next.bind(1, room->id);
  next.step();
  const std::int64_t seq = next.int64(0);
  next.run();
  db_.prepare(
         "INSERT INTO messages (id, room_id, seq, sender_id, sender_nickname, sender_avatar_url, "
         "content, media, mentions, reply_to, client_msg_id, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, room->id)
      .bind(3, seq)
      .bind(4, me)
      .bind(5, sender->nickname)
      .bind(6, sender->avatar_url)
      .bind(7, content)
      .bind(8, media.empty() ? std::optional<std::string>() : media.dump())
      .bind(9, mentions.empty() ? std::optional<std::string>() : mentions.dump())
      .bind(10, reply.is_null() ? std::optional<std::string>() : reply.dump())
      .bind(11, cmid)
      .bind(12, now)
      .run();
  // This is the rowid of the messages insert just above, used to link the mention and media rows.
  const std::int64_t rowid = sqlite3_last_insert_rowid(db_.handle());
  for (const auto& who : mentioned) {
    db_.prepare("INSERT INTO message_mentions (message_rowid, member_id) VALUES (?, ?)")
        .bind(1, rowid)
        .bind(2, who)
        .run();
  }
  for (const auto& ref : media) {
    // A video's still is shown to the room like the video itself.
    for (const char* key : {"path", "poster_path"}) {
      if (!ref.contains(key) || !ref[key].is_string()) continue;
      db_.prepare("INSERT INTO message_media (message_rowid, path) VALUES (?, ?)")
          .bind(1, rowid)
          .bind(2, ref[key].get<std::string>())
          .run();
    }
  }
  if (room->kind == "dm") {
    // A new message brings a hidden or left DM back to both members' lists.
    db_.prepare("UPDATE room_members SET hidden = 0, left = 0 WHERE room_id = ?")
        .bind(1, room->id)
        .run();
  }
  // The sender has read what they wrote.
  db_.prepare(
         "INSERT INTO read_positions (member_id, room_id, last_read_seq) VALUES (?, ?, ?) "
         "ON CONFLICT (member_id, room_id) DO UPDATE SET last_read_seq = "
         "MAX(last_read_seq, excluded.last_read_seq)")
      .bind(1, me)
      .bind(2, room->id)
      .bind(3, seq)
      .run();
  tx.commit();
  // The event carries only id, seq and room key, and is published after commit. A listener
  // fetching the message will find it.
  if (events_) {
    events_->publish(realtime_topic(room->key), "new_message",
                     {{"id", id}, {"seq", seq}, {"room_id", room->key}});
  }
  // Re-reading through message_by_id gives the answer the same shape as listed messages, including
  // reaction_count and reacted.
  auto stored = message_by_id(id, me);
  return Answer::ok(*stored);
}

// Pages are always returned in ascending seq order. At most one of before, after and around may be
// given. With none, the newest page is returned. Only live messages above the member's
// visible_from are listed.
Answer ChatStore::list_messages(const std::string& me, const std::optional<std::string>& key,
                                const MessageQuery& q) {
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  if (q.limit < 1 || q.limit > 100) return Answer::error(400, "invalid_limit");
  const int cursors = (q.before ? 1 : 0) + (q.after ? 1 : 0) + (q.around ? 1 : 0);
  if (cursors > 1) return Answer::error(400, "invalid_cursor");
  const std::int64_t from = visible_from(me, *room);
  // The placeholders are bound positionally in fetch: ?1 viewer, ?2 room id, ?3 visible_from, ?4
  // cursor bound, ?5 limit.
  const std::string base =
      std::string(kMessageSelect) + "WHERE m.room_id = ?2 AND m.seq > ?3 AND " + kLive + " ";
  auto fetch = [&](const std::string& where, std::int64_t bound, int limit, bool ascending) {
    std::vector<json> out;
    auto st = db_.prepare(
        base + where + (ascending ? " ORDER BY m.seq ASC" : " ORDER BY m.seq DESC") + " LIMIT ?5");
    st.bind(1, me).bind(2, room->id).bind(3, from).bind(4, bound).bind(5, limit);
    while (st.step()) out.push_back(message_json(st));
    // Descending fetches take the rows nearest the bound and are then flipped, so every page reads
    // oldest to newest.
    if (!ascending) std::reverse(out.begin(), out.end());
    return out;
  };
  // Returns the oldest seq on the page when at least one older visible live message exists, as the
  // next before cursor. Returns null for an empty page or when nothing older remains.
  auto older_exists = [&](const std::vector<json>& page) -> json {
    if (page.empty()) return nullptr;
    const std::int64_t oldest = page.front()["seq"].get<std::int64_t>();
    auto st = db_.prepare(std::string("SELECT 1 FROM messages m WHERE m.room_id = ? AND m.seq > ? "
                                      "AND m.seq < ? AND ") +
                          kLive + " LIMIT 1");
    st.bind(1, room->id).bind(2, from).bind(3, oldest);
    return st.step() ? json(oldest) : json(nullptr);
  };
  std::vector<json> items;
  json next = nullptr;
  if (q.after) {
    // One extra row is fetched to learn whether more exist. The cursor is the last kept seq, to be
    // passed as the next after.
    items = fetch("AND m.seq > ?4", *q.after, q.limit + 1, true);
    if (static_cast<int>(items.size()) > q.limit) {
      items.pop_back();
      next = items.back()["seq"];
    }
  } else if (q.around) {
    // The page is split around the anchor. For example, limit 5 around 50 gives 2 messages below
    // 50 and 3 at or above 50. nextCursor only points backwards.
    const int older = q.limit / 2;
    items = fetch("AND m.seq < ?4", *q.around, older, false);
    auto newer = fetch("AND m.seq >= ?4", *q.around, q.limit - older, true);
    items.insert(items.end(), newer.begin(), newer.end());
    next = older_exists(items);
  } else {
    items =
        fetch(q.before ? "AND m.seq < ?4" : "AND ?4 = ?4", q.before.value_or(0), q.limit, false);
    next = older_exists(items);
  }
  return Answer::ok({{"items", items}, {"nextCursor", next}});
}

Answer ChatStore::delete_message(const std::string& me, const std::string& id) {
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  // A message that is already deleted or moderated is reported as not found.
  if (!msg || gone) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
  if ((*msg)["sender_id"] != me) return Answer::error(403, "not_message_owner");
  // The row is kept and only flagged. Later lookups mark it gone and lists drop it through kLive.
  db_.prepare("UPDATE messages SET deleted = 1 WHERE id = ?").bind(1, id).run();
  if (events_) {
    events_->publish(realtime_topic(room.key), "message_moderated",
                     {{"seq", (*msg)["seq"]}, {"id", id}, {"reason", "deleted"}});
  }
  return Answer::ok({{"seq", (*msg)["seq"]}});
}

// There is no membership or ownership check; the caller decides who may moderate. The lookup binds
// the system sender as viewer only to fill the reaction columns. reason is stored in the moderated
// column and sent in the event.
Answer ChatStore::moderate_message(const std::string& id, const std::string& reason) {
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, kSystemSenderId, &room, &gone);
  if (!msg || gone) return Answer::error(404, "message_not_found");
  db_.prepare("UPDATE messages SET moderated = ? WHERE id = ?").bind(1, reason).bind(2, id).run();
  if (events_) {
    events_->publish(realtime_topic(room.key), "message_moderated",
                     {{"seq", (*msg)["seq"]}, {"id", id}, {"reason", reason}});
  }
  return Answer::ok({{"ok", true}, {"seq", (*msg)["seq"]}});
}

}  // namespace lumora::service
