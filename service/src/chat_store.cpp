/*
 * Keeps the chat state in the database and implements the operations the API layers call: members,
 * sign-in tickets and desktop sessions, rooms (the global room, groups and DMs), messages,
 * reactions, reports, read positions and searches. Operations resolve rooms through room_for,
 * which joins key validation and membership, and return an Answer. Messages take per-room sequence
 * numbers from rooms.last_seq, and room_members.visible_from_seq hides older history from a
 * member; both drive paging, unread counts and media access. When an event sink is set, changes go
 * to topics named chat:<room key>.
 */
#include "chat_store.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>

#include "crypto_util.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

// A message is live while it is neither deleted nor moderated; queries that append this must alias
// messages as m.
constexpr const char* kLive = "m.deleted = 0 AND m.moderated IS NULL";

// Every message query selects these columns; ?1 is the member asking (for `reacted`).
constexpr const char* kMessageSelect =
    "SELECT m.rowid, m.id, r.key, m.seq, m.sender_id, m.sender_nickname, m.sender_avatar_url, "
    "m.content, m.media, m.mentions, m.reply_to, m.client_msg_id, m.created_at, "
    "(SELECT COUNT(*) FROM reactions x WHERE x.message_id = m.id), "
    "EXISTS (SELECT 1 FROM reactions x WHERE x.message_id = m.id AND x.member_id = ?1), "
    "m.deleted, m.moderated, (SELECT weekly_badge FROM members WHERE id = m.sender_id) "
    "FROM messages m JOIN rooms r ON r.id = m.room_id ";

// The only reasons report accepts; anything else is invalid_reason.
const std::set<std::string> kReportReasons = {"nsfw",      "spam",       "fraud",
                                              "copyright", "harassment", "illegal"};

// Strips ASCII whitespace from both ends; an all-blank text becomes empty, which the message,
// search and support checks use to spot blank input.
std::string trim(const std::string& s) {
  const auto* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Lowers byte by byte; in the default C locale only A to Z change, so case-blind matching covers
// Latin letters only.
std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// First n UTF-16 units of a UTF-8 text, cut on a code point boundary.
std::string utf16_prefix(const std::string& s, std::size_t n) {
  // The lead byte gives the sequence length, and a 4-byte sequence counts as two UTF-16 units.
  // With n = 3 and "ab😀", a and b take 2 units and the emoji would make 4, so the prefix is "ab".
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t u = len == 4 ? 2 : 1;
    if (units + u > n) break;
    units += u;
    i += len;
  }
  return s.substr(0, i);
}

// A client id is 1 to 100 characters of ASCII letters, digits, '-', '_', '.' or ':'; anything
// else, including a non-string, is refused.
bool valid_client_msg_id(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 100) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == ':';
  });
}

// Absent or null gives nullopt, which room_for reads as the global room. A string gives itself,
// and any other type gives a one-byte text that fails room_for's prefix check with invalid_room.
std::optional<std::string> optional_string(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::string("\x01");  // a value of the wrong type: never a room
  return it->get<std::string>();
}

// Stored JSON columns are parsed without exceptions. A NULL column gives null and unparsable text
// gives a discarded value, which the is_array checks in message_json replace with an empty array.
json parse_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::parse(*text, nullptr, false);
}

}  // namespace

// Counts each byte that is not a continuation byte as one unit, and 4-byte lead bytes as two, so
// "a😀" gives 3; limits on content, queries and support texts are measured this way.
std::size_t utf16_length(const std::string& utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The room with key "dm:7" has the topic "chat:dm:7"; may_join_topic strips the same
// five-character prefix.
std::string realtime_topic(const std::string& room_key) {
  return "chat:" + room_key;
}

ChatStore::ChatStore(Database& db, Clock& clock, ServiceConfig& config, const TokenSigner& signer)
    : db_(db), clock_(clock), config_(config), signer_(signer) {}

// Formats milliseconds as UTC ISO-8601 with milliseconds: 1500 gives 1970-01-01T00:00:01.500Z. For
// times of the same width, text order matches time order, which sort_by_last_message relies on.
std::string ChatStore::iso_time(std::int64_t ms) const {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

// ---------------------------------------------------------------- members and sign-in

std::string ChatStore::create_member(const std::string& nickname, bool onboarded, bool active,
                                     const std::string& id, bool demo) {
  // An empty id asks for a generated one; a given id is stored as is.
  const std::string member_id = id.empty() ? random_hex(12) : id;
  db_.prepare(
         "INSERT INTO members (id, nickname, onboarded, active, demo, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, member_id)
      .bind(2, nickname)
      .bind(3, onboarded ? 1 : 0)
      .bind(4, active ? 1 : 0)
      .bind(5, demo ? 1 : 0)
      .bind(6, clock_.now_ms())
      .run();
  return member_id;
}

// avatar_url may be NULL and comes back as an empty optional.
std::optional<Member> ChatStore::member(const std::string& id) {
  auto st =
      db_.prepare("SELECT id, nickname, avatar_url, onboarded, active FROM members WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return Member{st.text(0), st.text(1), st.optional_text(2), st.int64(3) != 0, st.int64(4) != 0};
}

std::optional<Member> ChatStore::member_by_nickname(const std::string& nickname) {
  // The system sender is excluded, so a lookup by nickname cannot resolve to it.
  auto st = db_.prepare("SELECT id FROM members WHERE nickname = ? AND id != ? LIMIT 1");
  st.bind(1, nickname).bind(2, kSystemSenderId);
  if (!st.step()) return std::nullopt;
  return member(st.text(0));
}

std::vector<Member> ChatStore::demo_members() {
  std::vector<Member> out;
  // Lists flagged demo members first, then other members with a positive creation time in creation
  // order, at most 50 in all; each one is reloaded through member().
  auto st = db_.prepare(
      "SELECT id FROM members WHERE demo = 1 OR (id != ? AND created_at > 0) "
      "ORDER BY demo DESC, created_at LIMIT 50");
  st.bind(1, kSystemSenderId);
  while (st.step()) {
    if (auto m = member(st.text(0))) out.push_back(*m);
  }
  return out;
}

// Keys are applied in order with one UPDATE each. A refused key stops the loop, but changes from
// the keys before it stay written.
Answer ChatStore::update_member(const std::string& id, const json& patch) {
  if (!member(id)) return Answer::error(404, "member_not_found");
  if (!patch.is_object()) return Answer::error(400, "invalid_request");
  for (const auto& [key, value] : patch.items()) {
    if ((key == "active" || key == "onboarded") && value.is_boolean()) {
      // The column name is spliced into the SQL only after it matched one of the fixed names
      // above, so only those columns can be set.
      db_.prepare("UPDATE members SET " + key + " = ? WHERE id = ?")
          .bind(1, value.get<bool>() ? 1 : 0)
          .bind(2, id)
          .run();
    } else if ((key == "nickname" || key == "avatar_url" || key == "weekly_badge") &&
               (value.is_string() || value.is_null())) {
      // nickname may not be cleared with null, while avatar_url and weekly_badge may.
      if (key == "nickname" && !value.is_string()) return Answer::error(400, "invalid_request");
      auto st = db_.prepare("UPDATE members SET " + key + " = ? WHERE id = ?");
      if (value.is_string()) {
        st.bind(1, value.get<std::string>());
      } else {
        st.bind_null(1);
      }
      st.bind(2, id).run();
    } else {
      return Answer::error(400, "invalid_request", {{"message", "unknown field " + key}});
    }
  }
  return Answer::ok({{"ok", true}});
}

std::string ChatStore::issue_ticket(const std::string& member_id) {
  // The plain ticket goes back only to this caller; exchange_ticket looks it up by the same
  // digest.
  const std::string ticket = random_alnum(32);
  // Only the digest is kept: a copy of the database cannot be used to sign in.
  db_.prepare("INSERT INTO tickets (ticket_hash, member_id, expires_at) VALUES (?, ?, ?)")
      .bind(1, sha256_hex(ticket))
      .bind(2, member_id)
      .bind(3, clock_.now_ms() + config_.ticket_ttl_s * 1000LL)
      .run();
  return ticket;
}

// Answers ok when the member may hold a desktop session. Inactivity is checked before onboarding,
// so an inactive member without a nickname gets account_inactive.
Answer ChatStore::session_refusal(const Member& m) {
  if (!m.active) {
    return Answer::error(
        403, "account_inactive",
        {{"message", "이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요."}});
  }
  if (!m.onboarded || m.nickname.empty()) {
    return Answer::error(403, "onboarding_incomplete",
                         {{"message", "모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요."}});
  }
  return Answer::ok({});
}

Answer ChatStore::exchange_ticket(const std::string& ticket) {
  const Answer invalid =
      Answer::error(400, "invalid_ticket",
                    {{"message", "만료되었거나 이미 사용된 코드예요. 다시 시도해주세요."}});
  // Empty or oversized tickets are refused before any hashing or query.
  if (ticket.empty() || ticket.size() > 256) return invalid;
  Transaction tx(db_);
  auto st = db_.prepare("SELECT member_id, expires_at, used FROM tickets WHERE ticket_hash = ?");
  st.bind(1, sha256_hex(ticket));
  if (!st.step()) return invalid;
  const std::string member_id = st.text(0);
  // Usable means unused and not yet expired; an expires_at equal to now counts as expired.
  const bool usable = st.int64(2) == 0 && st.int64(1) > clock_.now_ms();
  // A ticket is spent by its first presentation, whatever the outcome.
  db_.prepare("UPDATE tickets SET used = 1 WHERE ticket_hash = ?")
      .bind(1, sha256_hex(ticket))
      .run();
  tx.commit();
  if (!usable) return invalid;
  const auto m = member(member_id);
  if (!m) return invalid;
  // An inactive or not yet onboarded member uses up the ticket but gets no session.
  if (auto refusal = session_refusal(*m); !refusal.is_ok()) return refusal;
  const std::string sid = random_hex(16);
  const std::int64_t now = clock_.now_ms();
  // The session and the token share one expiry: with a 3600 s TTL at now = 1,000,000 ms, exp_ms is
  // 4,600,000 and the exp claim is 4600.
  const std::int64_t exp_ms = now + config_.session_ttl_s * 1000LL;
  db_.prepare("INSERT INTO sessions (id, member_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
      .bind(1, sid)
      .bind(2, member_id)
      .bind(3, now)
      .bind(4, exp_ms)
      .run();
  // iat and exp are in seconds, while the session row keeps milliseconds.
  const json claims = {{"typ", "desktop"},
                       {"sub", member_id},
                       {"sid", sid},
                       {"iat", now / 1000},
                       {"exp", exp_ms / 1000}};
  return Answer::ok({{"desktop_jwt", signer_.sign(claims)}});
}

std::optional<std::string> ChatStore::authenticate(const std::string& bearer, Answer& refusal) {
  // The refusal is filled before any check, so every nullopt return leaves a 401 for the caller.
  refusal = Answer::error(401, "unauthorized", {{"message", "로그인이 필요해요."}});
  const auto claims = signer_.verify(bearer, "desktop", clock_.now_ms());
  if (!claims || !(*claims)["sub"].is_string() || !(*claims)["sid"].is_string()) {
    return std::nullopt;
  }
  auto st =
      db_.prepare("SELECT member_id FROM sessions WHERE id = ? AND revoked = 0 AND expires_at > ?");
  st.bind(1, (*claims)["sid"].get<std::string>()).bind(2, clock_.now_ms());
  // The session must exist, be unrevoked and unexpired, and belong to the token's sub, so a token
  // for one member cannot use another member's session.
  if (!st.step() || st.text(0) != (*claims)["sub"].get<std::string>()) return std::nullopt;
  return st.text(0);
}

// Extends the same session (same sid) to now plus session_ttl_s and signs a new token for it. A
// member who became inactive or lost onboarding is refused instead of refreshed.
Answer ChatStore::refresh_session(const std::string& bearer) {
  Answer refusal;
  const auto me = authenticate(bearer, refusal);
  if (!me) return refusal;
  const auto m = member(*me);
  if (!m) return refusal;
  if (auto r = session_refusal(*m); !r.is_ok()) return r;
  const auto claims = signer_.verify(bearer, "desktop", clock_.now_ms());
  const std::int64_t now = clock_.now_ms();
  const std::int64_t exp_ms = now + config_.session_ttl_s * 1000LL;
  const std::string sid = (*claims)["sid"].get<std::string>();
  db_.prepare("UPDATE sessions SET expires_at = ? WHERE id = ?").bind(1, exp_ms).bind(2, sid).run();
  const json fresh = {
      {"typ", "desktop"}, {"sub", *me}, {"sid", sid}, {"iat", now / 1000}, {"exp", exp_ms / 1000}};
  return Answer::ok({{"desktop_jwt", signer_.sign(fresh)}});
}

// Answers 200 even for members who may not hold a session: eligible turns false and reason carries
// the refusal's error code, for example account_inactive.
Answer ChatStore::describe_session(const std::string& bearer) {
  Answer refusal;
  const auto me = authenticate(bearer, refusal);
  if (!me) return refusal;
  const auto m = member(*me);
  if (!m) return refusal;
  json body = {{"eligible", true},
               {"profile",
                {{"user_id", m->id},
                 {"nickname", m->nickname},
                 {"avatar_url", m->avatar_url ? json(*m->avatar_url) : json(nullptr)}}}};
  if (auto r = session_refusal(*m); !r.is_ok()) {
    body["eligible"] = false;
    body["reason"] = r.body["error"];
  }
  return Answer::ok(body);
}

// The realtime token carries only typ, sub and exp, with exp in seconds (now / 1000 +
// realtime_ttl_s); no session row backs it.
Answer ChatStore::realtime_token(const std::string& me) {
  const std::int64_t now = clock_.now_ms();
  const json claims = {
      {"typ", "realtime"}, {"sub", me}, {"exp", now / 1000 + config_.realtime_ttl_s}};
  return Answer::ok({{"token", signer_.sign(claims)}, {"expiresIn", config_.realtime_ttl_s}});
}

// Checks the token and that its member still exists and is active. When expires_ms is given, it
// receives exp converted back to milliseconds.
std::optional<std::string> ChatStore::realtime_member(const std::string& token,
                                                      std::int64_t* expires_ms) {
  const auto claims = signer_.verify(token, "realtime", clock_.now_ms());
  if (!claims || !(*claims)["sub"].is_string()) return std::nullopt;
  const auto m = member((*claims)["sub"].get<std::string>());
  if (!m || !m->active) return std::nullopt;
  if (expires_ms) *expires_ms = (*claims)["exp"].get<std::int64_t>() * 1000;
  return m->id;
}

// ---------------------------------------------------------------- rooms

std::optional<RoomRef> ChatStore::find_room(const std::string& key) {
  auto st = db_.prepare("SELECT id, key, kind FROM rooms WHERE key = ?");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return RoomRef{st.int64(0), st.text(1), st.text(2)};
}

// The global room admits everyone; other rooms need a room_members row that is not marked left.
bool ChatStore::is_participant(const std::string& me, const RoomRef& room) {
  if (room.kind == "global") return true;
  auto st =
      db_.prepare("SELECT 1 FROM room_members WHERE room_id = ? AND member_id = ? AND left = 0");
  st.bind(1, room.id).bind(2, me);
  return st.step();
}

// The seq after which this member may see messages; it is 0 (everything) for the global room or
// when no membership row exists.
std::int64_t ChatStore::visible_from(const std::string& me, const RoomRef& room) {
  if (room.kind == "global") return 0;
  auto st =
      db_.prepare("SELECT visible_from_seq FROM room_members WHERE room_id = ? AND member_id = ?");
  st.bind(1, room.id).bind(2, me);
  return st.step() ? st.int64(0) : 0;
}

// Gives 0 when the member has never read the room.
std::int64_t ChatStore::read_position(const std::string& me, const RoomRef& room) {
  auto st =
      db_.prepare("SELECT last_read_seq FROM read_positions WHERE member_id = ? AND room_id = ?");
  st.bind(1, me).bind(2, room.id);
  return st.step() ? st.int64(0) : 0;
}

// Accepts "global", or "group:" or "dm:" followed by 1 to 17 ASCII digits, such as "dm:42". Keys
// like "dm:", "dm:4a" or "team:1" get invalid_room, and a missing key means global.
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

// A client may join only chat: topics, and only for rooms it could read through room_for.
bool ChatStore::may_join_topic(const std::string& member_id, const std::string& topic) {
  if (topic.rfind("chat:", 0) != 0) return false;
  Answer refusal;
  return room_for(member_id, topic.substr(5), refusal).has_value();
}

// The newest live message after from, or null. The excerpt is the first 80 UTF-16 units, and a
// media-only message (empty content, non-null media) gets a fixed photo label.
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
  // Counting starts after the later of the read position and the visibility start, so history
  // hidden after leaving a DM does not count as unread; the member's own messages are excluded.
  const std::int64_t from = std::max(read_position(me, room), visible_from(me, room));
  // Counting stops at 100: beyond 99 only the fact that the count was capped matters.
  auto st = db_.prepare(std::string("SELECT COUNT(*) FROM (SELECT 1 FROM messages m WHERE "
                                    "m.room_id = ? AND m.seq > ? AND m.sender_id != ? AND ") +
                        kLive + (cap ? " LIMIT 100)" : ")"));
  st.bind(1, room.id).bind(2, from).bind(3, me);
  st.step();
  const std::int64_t n = st.int64(0);
  // With cap, a room with 250 unread reports {99, true} and a room with exactly 99 reports {99,
  // false}; without cap the full count comes back.
  if (cap && n > 99) return {99, true};
  return {n, false};
}

// Builds the list row for one room. DMs are counted without a cap and carry no unreadCapped, and
// mute state is looked up only for groups and DMs. Groups add their name; DMs add the other member
// as peer, or a placeholder with a null userId when no other member row exists.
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
  // Compares ISO strings as text, so a newer created_at sorts first and rows without a message
  // (empty string) sort last; stable_sort keeps the query order among ties.
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    const auto t = [](const json& r) {
      return r["lastMessage"].is_object() ? r["lastMessage"]["created_at"].get<std::string>()
                                          : std::string();
    };
    return t(a) > t(b);
  });
}

}  // namespace

// Lists DMs the member has neither left nor hidden, newest activity first; the answer is 503 while
// DMs are off.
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
  // Requires a room with key global to exist.
  std::vector<json> items{room_row(me, *find_room("global"))};
  if (config_.dm_enabled) {
    const Answer dms = dm_rooms(me);
    for (const auto& row : dms.body["items"]) items.push_back(row);
  }
  // The open chat takes its place among the DMs by its newest message, as the real service does.
  sort_by_last_message(items);
  // Groups are returned separately and sorted on their own; hidden flags are not consulted for
  // them.
  std::vector<json> groups;
  auto st = db_.prepare(
      "SELECT r.id, r.key, r.kind FROM rooms r JOIN room_members rm ON rm.room_id = r.id "
      "WHERE rm.member_id = ? AND r.kind = 'group' AND rm.left = 0 ORDER BY r.id");
  st.bind(1, me);
  while (st.step()) groups.push_back(room_row(me, RoomRef{st.int64(0), st.text(1), st.text(2)}));
  sort_by_last_message(groups);
  return Answer::ok({{"items", items}, {"groupRooms", groups}, {"dmEnabled", config_.dm_enabled}});
}

Answer ChatStore::open_dm(const std::string& me, const json& body) {
  if (!config_.dm_enabled) return Answer::error(503, "feature_disabled");
  if (!body.is_object() || !body.contains("targetUserId") || !body["targetUserId"].is_string()) {
    return Answer::error(400, "target_not_found");
  }
  const std::string target = body["targetUserId"].get<std::string>();
  const auto self = member(me);
  // The opener must have finished onboarding. The peer must be active, must not be the system
  // sender and must have a nickname; otherwise it reads as not found.
  if (!self || self->nickname.empty() || !self->onboarded) {
    return Answer::error(403, "nickname_not_set");
  }
  if (target == me) return Answer::error(400, "self_dm_not_allowed");
  const auto peer = member(target);
  if (!peer || !peer->active || target == kSystemSenderId || peer->nickname.empty()) {
    return Answer::error(404, "target_not_found");
  }
  {
    // A block in either direction stops the DM from being opened.
    auto st = db_.prepare(
        "SELECT 1 FROM blocks WHERE (member_id = ?1 AND blocked_id = ?2) OR "
        "(member_id = ?2 AND blocked_id = ?1)");
    st.bind(1, me).bind(2, target);
    if (st.step()) return Answer::error(403, "blocked");
  }
  // The pair is stored in order, so A opening with B and B opening with A find the same room row.
  const std::string low = std::min(me, target), high = std::max(me, target);
  const json peer_json = {
      {"userId", peer->id},
      {"nickname", peer->nickname},
      {"profileImage", peer->avatar_url ? json(*peer->avatar_url) : json(nullptr)}};
  Transaction tx(db_);
  auto st = db_.prepare("SELECT id, key FROM rooms WHERE dm_low = ? AND dm_high = ?");
  st.bind(1, low).bind(2, high);
  // Reopening an existing DM only clears left and hidden for the opener and does not count toward
  // the daily limit. It keeps visible_from_seq, so history hidden by leaving stays hidden.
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
  count.bind(1, me).bind(2, now - 24LL * 3600 * 1000);
  count.step();
  // Only new rooms count: with dm_daily_limit 3 and three rooms opened in the last 24 hours, a
  // fourth new peer gets 429.
  if (count.int64(0) >= config_.dm_daily_limit) {
    return Answer::error(429, "dm_daily_limit_exceeded");
  }
  // The room is inserted under a placeholder key and renamed to dm:<rowid> once the rowid is
  // known, all inside one transaction.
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
  // Records the opening for the daily limit above.
  db_.prepare("INSERT INTO dm_opens (member_id, room_id, opened_at) VALUES (?, ?, ?)")
      .bind(1, me)
      .bind(2, room_id)
      .bind(3, now)
      .run();
  tx.commit();
  return Answer::ok({{"roomId", key}, {"peer", peer_json}});
}

namespace {

// The key must be a string that starts with the prefix; its digits are checked later by room_for.
std::optional<std::string> key_of(const json& body, const char* name, const char* prefix) {
  if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return std::nullopt;
  auto key = body[name].get<std::string>();
  if (key.rfind(prefix, 0) != 0) return std::nullopt;
  return key;
}

}  // namespace

// Hiding only removes the DM from the member's list; a new message in the room clears hidden again
// in send_message.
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
  // The member's mute is removed, and when events_ is set the member's access to the room topic is
  // revoked.
  db_.prepare("DELETE FROM mutes WHERE member_id = ? AND room_id = ?")
      .bind(1, me)
      .bind(2, room->id)
      .run();
  if (events_) events_->revoke(me, realtime_topic(room->key));
  return Answer::ok({{"ok", true}});
}

// room_for runs first so only a current member can leave; remove_group_member then deletes the
// membership row rather than marking it left.
Answer ChatStore::leave_group(const std::string& me, const json& body) {
  const auto key = key_of(body, "room_id", "group:");
  if (!key) return Answer::error(400, "invalid_room");
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  return remove_group_member(room->key, me);
}

Answer ChatStore::set_muted(const std::string& me, const json& body) {
  if (!body.is_object() || !body.contains("muted") || !body["muted"].is_boolean()) {
    return Answer::error(400, "invalid_request");
  }
  // Only DM and group keys are accepted, so the global room cannot be muted.
  std::optional<std::string> key = key_of(body, "roomId", "dm:");
  if (!key) key = key_of(body, "roomId", "group:");
  if (!key) return Answer::error(400, "invalid_room");
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) {
    // A room that does not exist cannot be muted; one that exists but is not the member's is
    // refused as such.
    return find_room(*key) ? refusal : Answer::error(400, "invalid_room");
  }
  const bool muted = body["muted"].get<bool>();
  if (!muted) {
    db_.prepare("DELETE FROM mutes WHERE member_id = ? AND room_id = ?")
        .bind(1, me)
        .bind(2, room->id)
        .run();
    return Answer::ok({{"muted", false}});
  }
  // Muting again is answered as success before the limit is checked, so a member at the limit can
  // repeat a mute they already have.
  auto has = db_.prepare("SELECT 1 FROM mutes WHERE member_id = ? AND room_id = ?");
  has.bind(1, me).bind(2, room->id);
  if (has.step()) return Answer::ok({{"muted", true}});
  auto count = db_.prepare("SELECT COUNT(*) FROM mutes WHERE member_id = ?");
  count.bind(1, me);
  count.step();
  // With mute_limit 20 and 20 muted rooms, a 21st is refused with 409 and the limit in the body.
  if (count.int64(0) >= config_.mute_limit) {
    return Answer::error(409, "mute_limit", {{"limit", config_.mute_limit}});
  }
  db_.prepare("INSERT INTO mutes (member_id, room_id) VALUES (?, ?)")
      .bind(1, me)
      .bind(2, room->id)
      .run();
  return Answer::ok({{"muted", true}});
}

// The room row and its key are committed before members are added; add_group_member's answers are
// ignored, so unknown member ids are skipped without error.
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

// Adding a member who left clears left but keeps the earlier joined_at and visible_from_seq.
Answer ChatStore::add_group_member(const std::string& room_key, const std::string& member_id) {
  const auto room = find_room(room_key);
  if (!room || room->kind != "group") return Answer::error(404, "room_not_found");
  if (!member(member_id)) return Answer::error(404, "member_not_found");
  db_.prepare(
         "INSERT INTO room_members (room_id, member_id, joined_at) VALUES (?, ?, ?) "
         "ON CONFLICT (room_id, member_id) DO UPDATE SET left = 0")
      .bind(1, room->id)
      .bind(2, member_id)
      .bind(3, clock_.now_ms())
      .run();
  return Answer::ok({{"ok", true}, {"roomId", room->key}});
}

// Removal deletes the row, so a later add starts a fresh membership. The mute is cleared even when
// no row was removed, and only then is not_room_member returned.
Answer ChatStore::remove_group_member(const std::string& room_key, const std::string& member_id) {
  const auto room = find_room(room_key);
  if (!room || room->kind != "group") return Answer::error(404, "room_not_found");
  db_.prepare("DELETE FROM room_members WHERE room_id = ? AND member_id = ?")
      .bind(1, room->id)
      .bind(2, member_id)
      .run();
  const bool removed = db_.changes() > 0;
  db_.prepare("DELETE FROM mutes WHERE member_id = ? AND room_id = ?")
      .bind(1, member_id)
      .bind(2, room->id)
      .run();
  if (!removed) return Answer::error(403, "not_room_member");
  if (events_) events_->revoke(member_id, realtime_topic(room->key));
  return Answer::ok({{"ok", true}});
}

// A block is one row in one direction; open_dm and DM sends check both directions.
Answer ChatStore::block(const std::string& member_id, const std::string& blocked_id) {
  if (!member(member_id) || !member(blocked_id)) return Answer::error(404, "member_not_found");
  db_.prepare("INSERT OR IGNORE INTO blocks (member_id, blocked_id) VALUES (?, ?)")
      .bind(1, member_id)
      .bind(2, blocked_id)
      .run();
  return Answer::ok({{"ok", true}});
}

// ---------------------------------------------------------------- messages

json ChatStore::message_json(Statement& row) {
  // Maps a kMessageSelect row (1 id, 2 room key, 3 seq, 13 reaction count, 14 reacted, 17 weekly
  // badge) to the client shape. Level and title are null and media_expired is false here.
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

// Finds a message in any state: gone reports deleted or moderated, and room is filled from the
// room key in column 2. me only affects reacted.
std::optional<json> ChatStore::message_by_id(const std::string& id, const std::string& me,
                                             RoomRef* room, bool* gone) {
  auto st = db_.prepare(std::string(kMessageSelect) + "WHERE m.id = ?2");
  st.bind(1, me).bind(2, id);
  if (!st.step()) return std::nullopt;
  if (gone) *gone = st.int64(15) != 0 || !st.is_null(16);
  if (room) *room = *find_room(st.text(2));
  return message_json(st);
}

// A per-member sliding-window limiter kept in memory. Timestamps older than the window are
// dropped; at the limit, the wait until the oldest one leaves is rounded up to whole seconds, at
// least 1. With limit 5, a 10 s window, the oldest at 1,000 ms and now at 4,200 ms, wait_ms is
// 6,800 and retry_after is 7.
bool ChatStore::rate_allowed(std::map<std::string, std::deque<std::int64_t>>& log,
                             const std::string& me, int limit, int window_s, int& retry_after) {
  const std::int64_t now = clock_.now_ms();
  auto& times = log[me];
  while (!times.empty() && times.front() <= now - window_s * 1000LL) times.pop_front();
  if (static_cast<int>(times.size()) >= limit) {
    const std::int64_t wait_ms = times.front() + window_s * 1000LL - now;
    retry_after = static_cast<int>(std::max<std::int64_t>(1, (wait_ms + 999) / 1000));
    return false;
  }
  // Only allowed attempts are recorded, so refusals do not extend the wait.
  times.push_back(now);
  return true;
}

// Checks run in a fixed order, and each can end the call: body, client id, sender, room, duplicate
// id, content, media, mentions, reply, then soft words and rate for non-admins, then DM blocks.
// as_admin fills a missing client id, skips the onboarding, upload, soft-word and rate checks, and
// allows video.
Answer ChatStore::send_message(const std::string& me, const json& body, bool as_admin) {
  if (!body.is_object()) return Answer::error(400, "invalid_request");
  json cmid = body.value("client_msg_id", json(nullptr));
  if (as_admin && cmid.is_null()) cmid = "admin-" + random_hex(8);
  if (!valid_client_msg_id(cmid)) return Answer::error(400, "invalid_client_msg_id");
  const auto sender = member(me);
  if (!sender) return Answer::error(404, "member_not_found");
  // The system sender skips the member checks and may post to any existing room by key, without
  // room_for's membership test.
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
  if (system) {
    room = find_room(room_key.value_or("global"));
    if (!room) return Answer::error(404, "room_not_found");
  } else {
    room = room_for(me, room_key, refusal);
    if (!room) return refusal;
  }
  // A resend with the same id answers the stored message instead of storing a second copy.
  {
    auto st = db_.prepare(std::string(kMessageSelect) +
                          "WHERE m.room_id = ?2 AND m.sender_id = ?3 AND m.client_msg_id = ?4");
    // The duplicate check comes before the content checks, so a resend returns the stored message
    // even if its body differs.
    st.bind(1, me).bind(2, room->id).bind(3, me).bind(4, cmid.get<std::string>());
    if (st.step()) return Answer::ok(message_json(st));
  }
  // content defaults to empty, so a media-only message needs no content field.
  const json content_v = body.value("content", json(""));
  if (!content_v.is_string()) return Answer::error(400, "invalid_request");
  const std::string content = content_v.get<std::string>();
  // The limit of 1000 is in UTF-16 units: 1000 four-byte emoji count as 2000 and are refused.
  if (utf16_length(content) > 1000)
    return Answer::error(400, "content_too_long", {{"limit", 1000}});

  const json media_in = body.value("media", json::array());
  const json mentions_in = body.value("mentions", json::array());
  if (!media_in.is_array() || !mentions_in.is_array()) return Answer::error(400, "invalid_request");
  // Both limits are checked on the raw arrays, before duplicate or unknown mentions are dropped.
  if (mentions_in.size() > 5) return Answer::error(400, "mentions_limit_exceeded", {{"limit", 5}});
  if (media_in.size() > 5) return Answer::error(400, "media_limit_exceeded", {{"limit", 5}});
  json media = json::array();
  for (const auto& entry : media_in) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
      return Answer::error(400, "invalid_media");
    }
    const std::string path = entry["path"].get<std::string>();
    // Video is admin-only; for members it is refused before the upload lookup.
    const bool video = entry.value("type", json("")) == "video";
    if (video && !as_admin) return Answer::error(400, "video_too_large");
    if (!as_admin) {
      // Only the sender's own finished uploads may be attached.
      auto st = db_.prepare(
          "SELECT width, height FROM media_objects WHERE path = ? AND owner_id = ? AND uploaded = "
          "1");
      st.bind(1, path).bind(2, me);
      if (!st.step()) return Answer::error(400, "invalid_media");
    }
    // Only path, numeric width and height, string blur, and for video poster_path and duration,
    // are kept. Sizes of the wrong type become 0.
    json ref = {{"path", path},
                {"width", entry.value("width", json(0)).is_number() ? entry["width"] : json(0)},
                {"height", entry.value("height", json(0)).is_number() ? entry["height"] : json(0)},
                {"blur", entry.value("blur", json("")).is_string() ? entry["blur"] : json("")}};
    if (video) {
      ref["type"] = "video";
      for (const char* k : {"poster_path", "duration"}) {
        if (entry.contains(k)) ref[k] = entry[k];
      }
    }
    media.push_back(ref);
  }
  json mentions = json::array();
  std::vector<std::string> mentioned;
  for (const auto& entry : mentions_in) {
    if (!entry.is_object() || !entry.contains("userId") || !entry["userId"].is_string()) {
      return Answer::error(400, "invalid_request");
    }
    const auto who = member(entry["userId"].get<std::string>());
    if (!who) continue;  // a member who vanished is simply not mentioned
    // A member mentioned twice is stored once.
    if (std::find(mentioned.begin(), mentioned.end(), who->id) != mentioned.end()) continue;
    mentioned.push_back(who->id);
    mentions.push_back({{"userId", who->id}, {"nickname", who->nickname}});
  }
  // Whitespace-only text with no media is refused; mentions alone do not make a message.
  if (trim(content).empty() && media.empty())
    return Answer::error(400, "content_or_media_required");

  json reply = body.value("reply_to", json(nullptr));
  if (!reply.is_null()) {
    // reply_to needs a positive integer seq. The other listed fields are copied unchecked, and any
    // other keys are dropped.
    if (!reply.is_object() || !reply.contains("seq") || !reply["seq"].is_number_integer() ||
        reply["seq"].get<std::int64_t>() <= 0) {
      return Answer::error(400, "invalid_reply_to");
    }
    json kept = json::object();
    for (const char* k :
         {"seq", "sender_id", "sender_nickname", "excerpt", "has_media", "media_kind"}) {
      if (reply.contains(k)) kept[k] = reply[k];
    }
    reply = kept;
  }

  if (!as_admin) {
    // Only a literal true for force skips this check. A hit answers 200 with soft_warn and stores
    // nothing; a resend with force set to true passes.
    const bool force = body.value("force", json(false)) == json(true);
    if (!force) {
      const std::string lowered = lower_ascii(content);
      for (const auto& word : config_.soft_words) {
        // Matching is a case-folded substring search, so a word inside a longer word also triggers
        // the warning.
        if (!word.empty() && lowered.find(lower_ascii(word)) != std::string::npos) {
          return Answer::ok(
              {{"soft_warn", true}, {"hint", config_.soft_warn_hint}, {"client_msg_id", cmid}});
        }
      }
    }
    int retry_after = 0;
    // The rate check comes after the soft-word check, so a warned attempt does not use up the
    // allowance.
    if (!rate_allowed(send_log_, me, config_.send_limit, config_.send_window_s, retry_after)) {
      return Answer::error(429, "chat_rate_limited", {{"retryAfter", retry_after}});
    }
  }
  // A block in either direction between the sender and the other DM member stops the send.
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
  Transaction tx(db_);
  // Bumping rooms.last_seq inside the transaction gives each message the room's next number: a
  // room at last_seq 41 gives this message 42.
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
      .bind(11, cmid.get<std::string>())
      .bind(12, now)
      .run();
  // Mentions and media are linked by the message's rowid, read right after its insert.
  const std::int64_t rowid = sqlite3_last_insert_rowid(db_.handle());
  for (const auto& who : mentioned) {
    db_.prepare("INSERT INTO message_mentions (message_rowid, member_id) VALUES (?, ?)")
        .bind(1, rowid)
        .bind(2, who)
        .run();
  }
  // Each attached path is recorded so that may_view_media can let room members view it.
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
  // The event is published only after commit and carries id and seq, so listeners fetch a message
  // that is already stored.
  if (events_) {
    events_->publish(realtime_topic(room->key), "new_message",
                     {{"id", id}, {"seq", seq}, {"room_id", room->key}});
  }
  auto stored = message_by_id(id, me);
  return Answer::ok(*stored);
}

// Pages live messages after the member's visibility start. At most one of before, after and around
// may be given; without one, the newest limit messages come back. In every mode the items are in
// ascending seq order.
Answer ChatStore::list_messages(const std::string& me, const std::optional<std::string>& key,
                                const MessageQuery& q) {
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  if (q.limit < 1 || q.limit > 100) return Answer::error(400, "invalid_limit");
  const int cursors = (q.before ? 1 : 0) + (q.after ? 1 : 0) + (q.around ? 1 : 0);
  if (cursors > 1) return Answer::error(400, "invalid_cursor");
  const std::int64_t from = visible_from(me, *room);
  const std::string base =
      std::string(kMessageSelect) + "WHERE m.room_id = ?2 AND m.seq > ?3 AND " + kLive + " ";
  // The parameters ?1 to ?5 are me, the room, the visibility start, the cursor bound and the row
  // limit. Descending fetches are reversed so the page reads oldest to newest.
  auto fetch = [&](const std::string& where, std::int64_t bound, int limit, bool ascending) {
    std::vector<json> out;
    auto st = db_.prepare(
        base + where + (ascending ? " ORDER BY m.seq ASC" : " ORDER BY m.seq DESC") + " LIMIT ?5");
    st.bind(1, me).bind(2, room->id).bind(3, from).bind(4, bound).bind(5, limit);
    while (st.step()) out.push_back(message_json(st));
    if (!ascending) std::reverse(out.begin(), out.end());
    return out;
  };
  // For backward paging, nextCursor is the oldest seq on the page when an older live, visible
  // message exists, and null otherwise; the client passes it back as before.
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
    // One extra row is fetched to learn whether more follow: with limit 50, 51 rows mean the last
    // one is dropped and nextCursor is the seq of the 50th.
    items = fetch("AND m.seq > ?4", *q.after, q.limit + 1, true);
    if (static_cast<int>(items.size()) > q.limit) {
      items.pop_back();
      next = items.back()["seq"];
    }
  } else if (q.around) {
    // around splits the page: with limit 50 and around 100, up to 25 messages below 100 and up to
    // 25 from 100 upward, the anchor included.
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

// Only the sender, still a room participant, may delete. The row is flagged rather than removed,
// and listeners get the moderated event with reason deleted.
Answer ChatStore::delete_message(const std::string& me, const std::string& id) {
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  if (!msg || gone) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
  if ((*msg)["sender_id"] != me) return Answer::error(403, "not_message_owner");
  db_.prepare("UPDATE messages SET deleted = 1 WHERE id = ?").bind(1, id).run();
  if (events_) {
    events_->publish(realtime_topic(room.key), "message_moderated",
                     {{"seq", (*msg)["seq"]}, {"id", id}, {"reason", "deleted"}});
  }
  return Answer::ok({{"seq", (*msg)["seq"]}});
}

// The reason text is stored in moderated, which kLive then excludes; message_by_id runs as the
// system sender only to read the message.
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

// Checks run in this order: missing message gives 404, an outsider 403, a deleted or moderated
// message 410, then the rate limit. The toggle follows the reacted flag read with the message, and
// the fresh total is published and returned.
Answer ChatStore::toggle_reaction(const std::string& me, const std::string& id) {
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  if (!msg) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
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
  auto st = db_.prepare("SELECT COUNT(*) FROM reactions WHERE message_id = ?");
  st.bind(1, id);
  st.step();
  const std::int64_t count = st.int64(0);
  if (events_) {
    events_->publish(realtime_topic(room.key), "reaction", {{"message_id", id}, {"count", count}});
  }
  return Answer::ok({{"count", count}, {"reacted", !reacted}});
}

Answer ChatStore::reactors(const std::string& me, const std::string& id, int limit,
                           const std::optional<std::string>& cursor) {
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  if (!msg || gone) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
  if (limit < 1 || limit > 100) return Answer::error(400, "invalid_limit");
  // The cursor is a plain offset: with limit 30, the first page returns nextCursor "30" and the
  // next one "60".
  std::int64_t offset = 0;
  if (cursor) {
    try {
      std::size_t used = 0;
      offset = std::stoll(*cursor, &used);
      if (used != cursor->size() || offset < 0) throw std::invalid_argument("cursor");
    } catch (const std::exception&) {
      return Answer::error(400, "invalid_cursor");
    }
  }
  auto st = db_.prepare(
      "SELECT p.id, p.nickname, p.avatar_url, x.created_at FROM reactions x JOIN members p "
      "ON p.id = x.member_id WHERE x.message_id = ? ORDER BY x.created_at, p.id LIMIT ? OFFSET ?");
  // limit + 1 rows are read to tell whether another page exists; the extra row is then erased.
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
  return Answer::ok({{"items", items}, {"nextCursor", next}, {"count", (*msg)["reaction_count"]}});
}

// A member reports each message once, and two reports by one member are at least report_interval_s
// apart. With 60 s and the last report at 10,000 ms, a report at 40,000 ms is told to wait 30 s.
Answer ChatStore::report(const std::string& me, const std::string& id, const json& body) {
  if (!body.is_object() || !body.contains("reason") || !body["reason"].is_string() ||
      !kReportReasons.count(body["reason"].get<std::string>())) {
    return Answer::error(400, "invalid_reason");
  }
  RoomRef room;
  bool gone = false;
  const auto msg = message_by_id(id, me, &room, &gone);
  if (!msg || gone) return Answer::error(404, "message_not_found");
  if (!is_participant(me, room)) return Answer::error(403, "not_room_member");
  {
    auto st = db_.prepare("SELECT 1 FROM reports WHERE message_id = ? AND member_id = ?");
    st.bind(1, id).bind(2, me);
    if (st.step()) return Answer::error(409, "already_reported");
  }
  auto last = db_.prepare("SELECT MAX(created_at) FROM reports WHERE member_id = ?");
  last.bind(1, me);
  const std::int64_t now = clock_.now_ms();
  if (last.step() && !last.is_null(0)) {
    const std::int64_t wait = last.int64(0) + config_.report_interval_s * 1000LL - now;
    if (wait > 0) {
      return Answer::error(429, "rate_limited", {{"retryAfter", (wait + 999) / 1000}});
    }
  }
  db_.prepare("INSERT INTO reports (message_id, member_id, reason, created_at) VALUES (?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, me)
      .bind(3, body["reason"].get<std::string>())
      .bind(4, now)
      .run();
  return Answer::ok({{"ok", true}});
}

// ---------------------------------------------------------------- read state

Answer ChatStore::set_last_read(const std::string& me, const json& body) {
  if (!body.is_object() || !body.contains("last_read_seq") ||
      !body["last_read_seq"].is_number_integer() || body["last_read_seq"].get<std::int64_t>() < 0) {
    return Answer::error(400, "invalid_last_read_seq");
  }
  Answer refusal;
  const auto room = room_for(me, optional_string(body, "room_id"), refusal);
  if (!room) return refusal;
  const std::int64_t wanted = body["last_read_seq"].get<std::int64_t>();
  // 0 asks for the position without moving it.
  if (wanted == 0) return Answer::ok({{"last_read_seq", read_position(me, *room)}});
  // Example: asking for 500 in a room whose last_seq is 420 stores 420, and asking for 300
  // afterwards leaves 420.
  auto st = db_.prepare("SELECT last_seq FROM rooms WHERE id = ?");
  st.bind(1, room->id);
  st.step();
  // A position never goes back and never passes the newest message.
  const std::int64_t target = std::min(wanted, st.int64(0));
  db_.prepare(
         "INSERT INTO read_positions (member_id, room_id, last_read_seq) VALUES (?, ?, ?) "
         "ON CONFLICT (member_id, room_id) DO UPDATE SET last_read_seq = "
         "MAX(last_read_seq, excluded.last_read_seq)")
      .bind(1, me)
      .bind(2, room->id)
      .bind(3, target)
      .run();
  return Answer::ok({{"last_read_seq", read_position(me, *room)}});
}

// The total counts the global room and DMs, while group counts are reported separately. Only the
// global room and groups are capped at 99 per room.
Answer ChatStore::unread(const std::string& me) {
  const auto global = *find_room("global");
  const auto [open_count, open_capped] = unread_in(me, global, true);
  std::int64_t groups = 0, dms = 0;
  bool capped = open_capped;
  auto st = db_.prepare(
      "SELECT r.id, r.key, r.kind FROM rooms r JOIN room_members rm ON rm.room_id = r.id "
      "WHERE rm.member_id = ? AND rm.left = 0");
  st.bind(1, me);
  while (st.step()) {
    const RoomRef room{st.int64(0), st.text(1), st.text(2)};
    if (room.kind == "group") {
      const auto [n, c] = unread_in(me, room, true);
      // Group counts are summed after each was capped, so three groups with 250 unread each give
      // 297 and unread_capped true.
      groups += n;
      capped = capped || c;
    } else if (room.kind == "dm" && config_.dm_enabled) {
      dms += unread_in(me, room, false).first;
    }
  }
  return Answer::ok({{"total_unread_count", open_count + dms},
                     {"unread_count", open_count},
                     {"group_unread_count", groups},
                     {"dm_unread_count", dms},
                     {"unread_capped", capped},
                     {"last_read_seq", read_position(me, global)}});
}

Answer ChatStore::read_counts(const std::string& me, const std::optional<std::string>& key,
                              const std::string& seqs) {
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  std::vector<std::int64_t> wanted;
  std::size_t start = 0;
  // Parses comma-separated seqs: "5, 7,9" gives 5, 7 and 9. An empty part, as in "5,,7", a
  // trailing comma or an empty string, is invalid_seqs; 15 digits keep stoll in range.
  while (start <= seqs.size()) {
    const auto comma = seqs.find(',', start);
    // When no comma is left, npos - start makes the substring run to the end.
    const std::string part = trim(seqs.substr(start, comma - start));
    if (part.empty() || part.size() > 15 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return Answer::error(400, "invalid_seqs");
    }
    wanted.push_back(std::stoll(part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (wanted.empty() || wanted.size() > 100) return Answer::error(400, "invalid_seqs");
  json counts = json::object();
  for (const auto seq : wanted) {
    // Readers are the members whose position reached the message, its sender aside.
    auto st = db_.prepare(
        std::string("SELECT COUNT(*) FROM read_positions rp WHERE rp.room_id = ?1 AND "
                    "rp.last_read_seq >= ?2 AND rp.member_id NOT IN (SELECT m.sender_id FROM "
                    "messages m WHERE m.room_id = ?1 AND m.seq = ?2) ") +
        (room->kind == "global" ? ""
                                : "AND rp.member_id IN (SELECT member_id FROM room_members "
                                  "WHERE room_id = ?1 AND left = 0)"));
    // For non-global rooms, only current members are counted.
    st.bind(1, room->id).bind(2, seq);
    st.step();
    counts[std::to_string(seq)] = st.int64(0);
  }
  return Answer::ok({{"counts", counts}});
}

// ---------------------------------------------------------------- lookups

Answer ChatStore::mention_suggestions(const std::string& me, const std::string& q_raw,
                                      const std::optional<std::string>& key) {
  // Blank queries answer an empty list. Otherwise up to 10 active, onboarded members are offered,
  // excluding the caller and the system sender, whose nickname contains q, ranked by where the
  // match starts and then by nickname. SQLite's lower() folds ASCII only, and in a group or DM
  // only current members are offered.
  const std::string q = trim(q_raw);
  if (q.empty()) return Answer::ok({{"users", json::array()}});
  if (utf16_length(q) > 50) return Answer::error(400, "invalid_query");
  std::optional<RoomRef> room;
  if (key) {
    Answer refusal;
    room = room_for(me, key, refusal);
    if (!room) return refusal;
  }
  const bool scoped = room && room->kind != "global";
  auto st = db_.prepare(
      std::string("SELECT p.id, p.nickname, p.avatar_url FROM members p WHERE p.id != ?1 "
                  "AND p.id != ?2 AND p.active = 1 AND p.onboarded = 1 AND p.nickname != '' "
                  "AND instr(lower(p.nickname), lower(?3)) > 0 ") +
      (scoped ? "AND p.id IN (SELECT member_id FROM room_members WHERE room_id = ?4 "
                "AND left = 0) "
              : "AND ?4 = ?4 ") +
      "ORDER BY instr(lower(p.nickname), lower(?3)), p.nickname LIMIT 10");
  // ?4 is bound either way; for the global room, "?4 = ?4" keeps the statement's parameter list
  // the same.
  st.bind(1, me).bind(2, kSystemSenderId).bind(3, q).bind(4, scoped ? room->id : 0);
  json users = json::array();
  while (st.step()) {
    users.push_back({{"userId", st.text(0)},
                     {"nickname", st.text(1)},
                     {"avatarUrl", st.is_null(2) ? json(nullptr) : json(st.text(2))}});
  }
  return Answer::ok({{"users", users}});
}

// Gives the latest 50 live mentions of the member in one room after their visibility start; count
// is the number returned, not a total.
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

Answer ChatStore::search(const std::string& me, const SearchQuery& query) {
  const std::string q = trim(query.q);
  // Length is measured on the trimmed query and must be 2 to 50 UTF-16 units.
  if (utf16_length(q) < 2 || utf16_length(q) > 50) return Answer::error(400, "invalid_query");
  if (query.limit < 1 || query.limit > 50) return Answer::error(400, "invalid_limit");
  std::vector<std::pair<std::int64_t, std::int64_t>> scope;  // room id, visible from
  if (query.room_key) {
    Answer refusal;
    const auto room = room_for(me, query.room_key, refusal);
    if (!room) return refusal;
    scope.emplace_back(room->id, visible_from(me, *room));
  } else {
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
  // One "(room = ? AND seq > ?)" clause is added per scope entry. The binding below follows the
  // same order, then the query text, the rowid bound and the limit.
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
  int i = 1;
  for (const auto& [room_id, from] : scope) {
    st.bind(i++, room_id);
    st.bind(i++, from);
  }
  st.bind(i++, q);
  // The cursor is a rowid, not a seq, since results span rooms: rows come newest first, and
  // nextCursor is the rowid of the last item returned.
  st.bind(i++, query.before.value_or(INT64_MAX));
  st.bind(i++, query.limit + 1);
  json items = json::array();
  std::int64_t last_rowid = 0;
  bool more = false;
  while (st.step()) {
    if (static_cast<int>(items.size()) == query.limit) {
      more = true;  // one row past the page: another page exists
      break;
    }
    // media_kind comes from the first attachment's type, and is image when it has none.
    const json media = parse_or_null(st.optional_text(7));
    const bool has_media = media.is_array() && !media.empty();
    last_rowid = st.int64(0);
    items.push_back(
        {{"id", st.text(1)},
         {"seq", st.int64(2)},
         {"room_id", st.text(3)},
         {"sender_nickname", st.text(4)},
         {"content", st.text(5)},
         {"created_at", iso_time(st.int64(6))},
         {"has_media", has_media},
         {"media_kind", has_media ? json(media[0].value("type", "image")) : json(nullptr)}});
  }
  return Answer::ok(
      {{"items", items}, {"nextCursor", more ? json(std::to_string(last_rowid)) : json(nullptr)}});
}

// Only "active" or "idle" is accepted; each call overwrites the member's single presence row with
// the current clock time.
Answer ChatStore::presence(const std::string& me, const json& body) {
  if (!body.is_object() || !body.contains("state") ||
      (body["state"] != "active" && body["state"] != "idle")) {
    return Answer::error(400, "invalid_state");
  }
  db_.prepare(
         "INSERT INTO presence (member_id, state, updated_at) VALUES (?, ?, ?) "
         "ON CONFLICT (member_id) DO UPDATE SET state = excluded.state, "
         "updated_at = excluded.updated_at")
      .bind(1, me)
      .bind(2, body["state"].get<std::string>())
      .bind(3, clock_.now_ms())
      .run();
  return Answer::ok({{"ok", true}});
}

Answer ChatStore::support_contact(const std::string& me, const json& body) {
  // A text field must be a string that is not blank after trimming and has at most max UTF-16
  // units; the untrimmed text is what gets stored.
  const auto text_ok = [&](const char* key, std::size_t max) {
    return body.is_object() && body.contains(key) && body[key].is_string() &&
           !trim(body[key].get<std::string>()).empty() &&
           utf16_length(body[key].get<std::string>()) <= max;
  };
  if (!text_ok("category", 50) || !text_ok("message", 2000)) {
    return Answer::error(400, "invalid_request");
  }
  db_.prepare(
         "INSERT INTO support_contacts (member_id, category, message, created_at) "
         "VALUES (?, ?, ?, ?)")
      .bind(1, me)
      .bind(2, body["category"].get<std::string>())
      .bind(3, body["message"].get<std::string>())
      .bind(4, clock_.now_ms())
      .run();
  return Answer::ok({{"ok", true}});
}

// The owner of a finished upload may view it anywhere. Others may view it only if a live message
// in this room, after their visibility start, links the path, so deleting or moderating that
// message ends access through it.
bool ChatStore::may_view_media(const std::string& me, const RoomRef& room,
                               const std::string& path) {
  auto own =
      db_.prepare("SELECT 1 FROM media_objects WHERE path = ? AND owner_id = ? AND uploaded = 1");
  own.bind(1, path).bind(2, me);
  if (own.step()) return true;
  auto st = db_.prepare(std::string("SELECT 1 FROM message_media mm JOIN messages m ON m.rowid = "
                                    "mm.message_rowid WHERE mm.path = ? AND m.room_id = ? AND "
                                    "m.seq > ? AND ") +
                        kLive + " LIMIT 1");
  st.bind(1, path).bind(2, room.id).bind(3, visible_from(me, room));
  return st.step();
}

}  // namespace lumora::service
