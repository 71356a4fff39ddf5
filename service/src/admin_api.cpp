/*
 * Routes admin requests by method and path to the chat store, the realtime hub, the fault injector
 * and the service clock. A request must first carry an X-Admin-Token header equal to the
 * configured token, compared in constant time; an empty configured token refuses every request.
 * The body is parsed once with bounded depth, and an empty body counts as an empty object. Each
 * route reads its fields from that body and answers through HttpReply::json or a direct error.
 */
#include "admin_api.hpp"

#include "bounded_json.hpp"
#include "crypto_util.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

// A null result from string_field reads as an empty string, which the routes below treat as not
// given.
std::string str(const json& body, const char* key) {
  const std::string* text = string_field(body, key);
  return text ? *text : std::string();
}

}  // namespace

HttpReply AdminApi::handle(const std::string& path, const HttpRequest& req) {
  // An unset token refuses everything before any comparison is made.
  if (token_.empty() || !constant_time_equal(req.header("x-admin-token"), token_)) {
    return HttpReply::error(401, "unauthorized");
  }
  std::optional<json> parsed =
      req.body.empty() ? std::optional<json>(json::object()) : parse_bounded_json(req.body);
  if (!parsed) return HttpReply::error(400, "invalid_json");
  const json& body = *parsed;
  const auto at = [&](const char* method, const char* p) {
    return req.method == method && path == p;
  };
  auto reply = [](const Answer& a) { return HttpReply::json(a); };

  if (at("POST", "/tickets")) {
    std::string id = str(body, "user_id");
    // Without user_id, a ticket is issued by nickname: an existing member with that nickname is
    // reused; otherwise one is created, onboarded and active unless the body says otherwise.
    if (id.empty()) {
      if (!field(body, "nickname")) return HttpReply::error(400, "nickname_required");
      // The same rules as the login page: a name members will see next to their messages.
      const auto nickname = valid_nickname(str(body, "nickname"));
      if (!nickname) return HttpReply::error(400, "invalid_nickname");
      const auto existing = store_.member_by_nickname(*nickname);
      id = existing ? existing->id
                    : store_.create_member(*nickname, bool_field(body, "onboarded").value_or(true),
                                           bool_field(body, "active").value_or(true));
    } else if (!store_.member(id)) {
      return HttpReply::error(404, "member_not_found");
    }
    return reply(Answer::ok({{"ticket", store_.issue_ticket(id)}, {"user_id", id}}));
  }
  if (at("GET", "/members")) {
    json items = json::array();
    for (const auto& m : store_.demo_members()) {
      items.push_back({{"user_id", m.id},
                       {"nickname", m.nickname},
                       {"active", m.active},
                       {"onboarded", m.onboarded}});
    }
    return reply(Answer::ok({{"items", items}}));
  }
  // For "/members/abc", substr(9) yields "abc"; the rest of the path goes to update_member
  // unchecked, and update_member answers 404 for an unknown id.
  if (path.rfind("/members/", 0) == 0 && (req.method == "POST" || req.method == "PATCH")) {
    return reply(store_.update_member(path.substr(9), body));
  }
  if (at("POST", "/messages")) {
    const std::string sender = str(body, "sender_id");
    if (sender.empty()) return HttpReply::error(400, "sender_required");
    return reply(store_.send_message(sender, body, true));
  }
  if (path.rfind("/messages/", 0) == 0) {
    std::string id = path.substr(10);
    // For "/messages/m1/moderate", the id is "m1/moderate" (11 characters). The size test needs at
    // least one character before the 9-character suffix, which resize then drops, leaving "m1". A
    // missing reason becomes "moderated".
    if (req.method == "POST" && id.size() > 9 && id.compare(id.size() - 9, 9, "/moderate") == 0) {
      id.resize(id.size() - 9);
      const std::string reason = str(body, "reason");
      return reply(store_.moderate_message(id, reason.empty() ? "moderated" : reason));
    }
    // Other methods on /messages/... fall through to the remaining routes and end in 404.
    if (req.method == "DELETE") return reply(store_.moderate_message(id, "deleted"));
  }
  if (at("POST", "/groups")) {
    std::vector<std::string> members;
    // Non-string entries of members are skipped rather than refused.
    if (const json* list = field(body, "members"); list && list->is_array()) {
      for (const auto& m : *list) {
        if (m.is_string()) members.push_back(m.get<std::string>());
      }
    }
    return reply(Answer::ok({{"roomId", store_.create_group(str(body, "name"), members)}}));
  }
  if (at("POST", "/group-members")) {
    return reply(store_.add_group_member(str(body, "room_id"), str(body, "user_id")));
  }
  if (at("DELETE", "/group-members")) {
    return reply(store_.remove_group_member(str(body, "room_id"), str(body, "user_id")));
  }
  if (at("POST", "/blocks"))
    return reply(store_.block(str(body, "member_id"), str(body, "blocked_id")));
  if (at("GET", "/faults")) return reply(Answer::ok({{"items", faults_.to_json()}}));
  if (at("POST", "/faults")) {
    std::string error;
    if (!faults_.add(body, error))
      return reply(Answer::error(400, "invalid_rule", {{"message", error}}));
    return reply(Answer::ok({{"ok", true}}));
  }
  if (at("DELETE", "/faults")) {
    faults_.clear();
    return reply(Answer::ok({{"ok", true}}));
  }
  if (at("POST", "/realtime/drop")) {
    // The count is taken before dropping, so the answer reports how many connections were open.
    const auto n = hub_.connection_count();
    hub_.drop_all();
    return reply(Answer::ok({{"dropped", n}}));
  }
  if (at("GET", "/config")) return reply(Answer::ok(store_.config().to_json()));
  if (at("POST", "/config")) {
    std::string error;
    if (!store_.config().apply(body, error)) {
      return reply(Answer::error(400, "invalid_config", {{"message", error}}));
    }
    return reply(Answer::ok(store_.config().to_json()));
  }
  if (at("POST", "/clock")) {
    const auto advance = int_field(body, "advance_ms");
    // A negative advance is refused, so the admin clock only moves forward.
    if (!advance || *advance < 0) return HttpReply::error(400, "invalid_advance");
    store_.clock().advance(*advance);
    return reply(Answer::ok({{"now_ms", store_.clock().now_ms()}}));
  }
  return HttpReply::error(404, "not_found");
}

}  // namespace lumora::service
