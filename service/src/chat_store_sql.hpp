// SQL fragments shared by the chat store's files.
#pragma once

namespace lumora::service {

inline constexpr const char* kLive = "m.deleted = 0 AND m.moderated IS NULL";

// Every message query selects these columns; ?1 is the member asking (for `reacted`).
inline constexpr const char* kMessageSelect =
    "SELECT m.rowid, m.id, r.key, m.seq, m.sender_id, m.sender_nickname, m.sender_avatar_url, "
    "m.content, m.media, m.mentions, m.reply_to, m.client_msg_id, m.created_at, "
    "(SELECT COUNT(*) FROM reactions x WHERE x.message_id = m.id), "
    "EXISTS (SELECT 1 FROM reactions x WHERE x.message_id = m.id AND x.member_id = ?1), "
    "m.deleted, m.moderated, (SELECT weekly_badge FROM members WHERE id = m.sender_id) "
    "FROM messages m JOIN rooms r ON r.id = m.room_id ";

}  // namespace lumora::service
