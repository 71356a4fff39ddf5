#include "chat_store.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "chat_store_sql.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

// Upload slots are rows and files in waiting: a member asks for a few at a time, not floods.
constexpr int kUploadRequestLimit = 20;
constexpr int kUploadRequestWindowS = 60;

}  // namespace

std::string realtime_topic(const std::string& room_key) {
  return "chat:" + room_key;
}

ChatStore::ChatStore(Database& db, Clock& clock, ServiceConfig& config, const TokenSigner& signer)
    : db_(db), clock_(clock), config_(config), signer_(signer) {}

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
  times.push_back(now);
  return true;
}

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

bool ChatStore::before_history(const std::string& me, const RoomRef& room, const json& message) {
  const json* seq = field(message, "seq");
  return !seq || !seq->is_number_integer() || seq->get<std::int64_t>() <= visible_from(me, room);
}

std::optional<Answer> ChatStore::take_upload_slots(const std::string& me) {
  int retry_after = 0;
  if (rate_allowed(upload_log_, me, kUploadRequestLimit, kUploadRequestWindowS, retry_after)) {
    return std::nullopt;
  }
  return Answer::error(429, "rate_limited", {{"retryAfter", retry_after}});
}

}  // namespace lumora::service
