// The chat service's state and the rules around it: members, sessions, rooms, messages,
// read positions, reactions, reports and mutes. Every operation answers what the REST API
// sends back, so the HTTP layer only parses and forwards.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "answer.hpp"
#include "clock.hpp"
#include "database.hpp"
#include "event_sink.hpp"
#include "request_fields.hpp"
#include "service_config.hpp"
#include "token_signer.hpp"

namespace lumora::service {

inline constexpr const char* kSystemSenderId = "000000000000000000000000";

struct Member {
  std::string id;
  std::string nickname;
  std::optional<std::string> avatar_url;
  bool onboarded = true;
  bool active = true;
};

struct RoomRef {
  std::int64_t id = 0;
  std::string key;
  std::string kind;
};

struct MessageQuery {
  std::optional<std::int64_t> before{};
  std::optional<std::int64_t> after{};
  std::optional<std::int64_t> around{};
  int limit = 50;
};

struct SearchQuery {
  std::string q{};
  int limit = 20;
  std::optional<std::string> room_key{};
  bool include_groups = false;
  std::optional<std::int64_t> before{};
};

class ChatStore {
 public:
  ChatStore(Database& db, Clock& clock, ServiceConfig& config, const TokenSigner& signer);
  void set_events(EventSink* events) { events_ = events; }

  // Members and sign-in.
  std::string create_member(const std::string& nickname, bool onboarded = true, bool active = true,
                            const std::string& id = {}, bool demo = false);
  std::optional<Member> member(const std::string& id);
  std::optional<Member> member_by_nickname(const std::string& nickname);
  std::vector<Member> demo_members();
  Answer update_member(const std::string& id, const nlohmann::json& patch);
  std::string issue_ticket(const std::string& member_id);
  Answer exchange_ticket(const std::string& ticket);
  Answer refresh_session(const std::string& bearer);
  Answer describe_session(const std::string& bearer);
  // Ends the desktop session behind the token: it and every token refreshed from it are refused
  // from then on. 204, or the 401 of an unknown or dead token.
  Answer end_session(const std::string& bearer);
  // The member behind a desktop token, or the refusal to send back (401, or 403 for a
  // member who may no longer chat).
  std::optional<std::string> authenticate(const std::string& bearer, Answer& refusal);
  Answer realtime_token(const std::string& me);
  // The member a realtime token names (and when the token expires, in epoch ms).
  std::optional<std::string> realtime_member(const std::string& token,
                                             std::int64_t* expires_ms = nullptr);

  // Rooms.
  // Parses a room key and checks that me may use it: 400 invalid_room for a key that names
  // no room kind, 403 not_room_member for a room me is not in (or that does not exist).
  std::optional<RoomRef> room_for(const std::string& me, const std::optional<std::string>& key,
                                  Answer& refusal);
  bool may_join_topic(const std::string& member_id, const std::string& topic);
  Answer rooms(const std::string& me);
  Answer dm_rooms(const std::string& me);
  Answer open_dm(const std::string& me, const nlohmann::json& body);
  Answer hide_dm(const std::string& me, const nlohmann::json& body);
  Answer leave_dm(const std::string& me, const nlohmann::json& body);
  Answer leave_group(const std::string& me, const nlohmann::json& body);
  Answer set_muted(const std::string& me, const nlohmann::json& body);
  std::string create_group(const std::string& name, const std::vector<std::string>& members);
  Answer add_group_member(const std::string& room_key, const std::string& member_id);
  Answer remove_group_member(const std::string& room_key, const std::string& member_id);
  Answer block(const std::string& member_id, const std::string& blocked_id);

  // Messages.
  // as_admin skips rate limits, soft warnings and the nickname rule, and may post as the
  // system sender.
  Answer send_message(const std::string& me, const nlohmann::json& body, bool as_admin = false);
  Answer list_messages(const std::string& me, const std::optional<std::string>& room,
                       const MessageQuery& query);
  Answer delete_message(const std::string& me, const std::string& id);
  Answer moderate_message(const std::string& id, const std::string& reason);
  Answer toggle_reaction(const std::string& me, const std::string& id);
  Answer reactors(const std::string& me, const std::string& id, int limit,
                  const std::optional<std::string>& cursor);
  Answer report(const std::string& me, const std::string& id, const nlohmann::json& body);
  Answer set_last_read(const std::string& me, const nlohmann::json& body);
  Answer unread(const std::string& me);
  Answer read_counts(const std::string& me, const std::optional<std::string>& room,
                     const std::string& seqs);
  Answer mention_suggestions(const std::string& me, const std::string& q,
                             const std::optional<std::string>& room);
  Answer mentions(const std::string& me, const std::optional<std::string>& room);
  Answer search(const std::string& me, const SearchQuery& query);
  Answer presence(const std::string& me, const nlohmann::json& body);
  Answer support_contact(const std::string& me, const nlohmann::json& body);

  // Upload slots are rate limited per member: the refusal to send back, or nullopt.
  std::optional<Answer> take_upload_slots(const std::string& me);

  // Media paths a member may see: their own uploads and media of messages in a room of theirs.
  bool may_view_media(const std::string& me, const RoomRef& room, const std::string& path);

  Database& db() { return db_; }
  Clock& clock() { return clock_; }
  ServiceConfig& config() { return config_; }

 private:
  std::optional<RoomRef> find_room(const std::string& key);
  bool is_participant(const std::string& me, const RoomRef& room);
  std::int64_t visible_from(const std::string& me, const RoomRef& room);
  std::int64_t read_position(const std::string& me, const RoomRef& room);
  nlohmann::json message_json(Statement& row);
  std::optional<nlohmann::json> message_by_id(const std::string& id, const std::string& me,
                                              RoomRef* room = nullptr, bool* gone = nullptr);
  nlohmann::json room_row(const std::string& me, const RoomRef& room);
  nlohmann::json last_message(const RoomRef& room, std::int64_t visible_from);
  std::pair<std::int64_t, bool> unread_in(const std::string& me, const RoomRef& room, bool cap);
  std::optional<nlohmann::json> media_ref(const std::string& me, const nlohmann::json& entry,
                                          bool as_admin, Answer& refusal);
  std::optional<nlohmann::json> reply_preview(const std::string& me, const RoomRef& room,
                                              const nlohmann::json& reply_in, Answer& refusal);
  // A message from before the member's history cut-off in its room is not theirs to act on.
  bool before_history(const std::string& me, const RoomRef& room, const nlohmann::json& message);
  bool rate_allowed(std::map<std::string, std::deque<std::int64_t>>& log, const std::string& me,
                    int limit, int window_s, int& retry_after);
  std::string iso_time(std::int64_t ms) const;
  Answer session_refusal(const Member& m);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  const TokenSigner& signer_;
  EventSink* events_ = nullptr;
  std::map<std::string, std::deque<std::int64_t>> send_log_, reaction_log_, upload_log_,
      support_log_;
};

std::string realtime_topic(const std::string& room_key);

}  // namespace lumora::service
