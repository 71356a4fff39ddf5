// Read positions, unread counts and read counts.
#include "chat_store.hpp"

#include <algorithm>

#include "chat_store_sql.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;
// The seq must be an integer of at least 0. The answer is always the stored position after the
// write.
Answer ChatStore::set_last_read(const std::string& me, const json& body) {
  const auto last_read_seq = int_field(body, "last_read_seq");
  if (!last_read_seq || *last_read_seq < 0) {
    return Answer::error(400, "invalid_last_read_seq");
  }
  Answer refusal;
  const auto room = room_for(me, optional_string(body, "room_id"), refusal);
  if (!room) return refusal;
  const std::int64_t wanted = *last_read_seq;
  // 0 asks for the position without moving it.
  if (wanted == 0) return Answer::ok({{"last_read_seq", read_position(me, *room)}});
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

// The open-chat count and each group count are capped at 99 by unread_in. Group counts are summed,
// so groups can exceed 99. DM counts are uncapped and included only when DMs are enabled.
// total_unread_count adds open chat and DMs but not groups. unread_capped is true if the open chat
// or any group hit the cap.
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
    // Rows of any other kind, including a membership row for the global room, add nothing here.
    if (room.kind == "group") {
      const auto [n, c] = unread_in(me, room, true);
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

// seqs is a comma-separated list such as "12, 15". Each part is trimmed and must be 1 to 15
// digits, which always fits in int64. An empty part, as in "1,,2" or a trailing comma, refuses the
// whole request. Repeated seqs collapse into one key of counts.
Answer ChatStore::read_counts(const std::string& me, const std::optional<std::string>& key,
                              const std::string& seqs) {
  Answer refusal;
  const auto room = room_for(me, key, refusal);
  if (!room) return refusal;
  std::vector<std::int64_t> wanted;
  std::size_t start = 0;
  // An empty seqs string still runs once, giving an empty part and invalid_seqs. substr with npos
  // reads to the end of the string.
  while (start <= seqs.size()) {
    const auto comma = seqs.find(',', start);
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
    st.bind(1, room->id).bind(2, seq);
    st.step();
    counts[std::to_string(seq)] = st.int64(0);
  }
  return Answer::ok({{"counts", counts}});
}

}  // namespace lumora::service
