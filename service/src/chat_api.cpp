/*
 * Turns HTTP requests under /api into calls on the chat store and the media store. handle serves
 * the four desktop session calls with the bearer token as given. For any /chat/ path, it first
 * authenticates the token and refuses suspended members, then hands the path without its "/chat"
 * prefix to chat, which routes by path and method. The helpers below throw BadRequest for
 * malformed bodies and query parameters; handle catches it and answers 400 with its code, so
 * routes can read parameters inline.
 */
#include "chat_api.hpp"

#include <cctype>

#include "bounded_json.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

// Thrown by the parsing helpers and caught only in ChatApi::handle, which turns its code into a
// 400 reply.
struct BadRequest {
  std::string code;
};

// An empty body counts as an empty object, so routes with optional fields accept a bare POST.
json body_json(const HttpRequest& req) {
  if (req.body.empty()) return json::object();
  auto parsed = parse_bounded_json(req.body);
  if (!parsed) throw BadRequest{"invalid_json"};
  return std::move(*parsed);
}

// An absent parameter gives nullopt and "12" gives 12; "12x", "-3" or a value outside the 64-bit
// range throws BadRequest with code invalid_<key>, for example invalid_before.
std::optional<std::int64_t> int_param(const HttpRequest& req, const std::string& key) {
  const auto v = req.param(key);
  if (!v) return std::nullopt;
  try {
    std::size_t used = 0;
    const auto n = std::stoll(*v, &used);
    // The throw is caught just below, so trailing characters and negatives get the same error code
    // as stoll failures.
    if (used != v->size() || n < 0) throw std::invalid_argument(key);
    return n;
  } catch (const std::exception&) {
    throw BadRequest{"invalid_" + key};
  }
}

int limit_param(const HttpRequest& req, int fallback) {
  const auto n = int_param(req, "limit");
  if (!n) return fallback;
  // Only an upper bound is applied here: zero passes, and the store methods that take a limit
  // check their own lower bound.
  if (*n > 1000) throw BadRequest{"invalid_limit"};
  return static_cast<int>(*n);
}

bool is(const HttpRequest& req, const char* method) {
  return req.method == method;
}

}  // namespace

std::string bearer_token(const std::string& header) {
  // "Bearer x" is the shortest header that can carry a token: six letters, one blank and one
  // character.
  if (header.size() < 7) return {};
  std::string scheme = header.substr(0, 6);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The scheme must be followed by a space or tab, so "Bearerx" yields no token.
  if (scheme != "bearer" || (header[6] != ' ' && header[6] != '\t')) return {};
  const auto start = header.find_first_not_of(" \t", 6);
  if (start == std::string::npos) return {};
  // Trailing blanks are cut as well: "Bearer  abc \t" yields "abc".
  const auto end = header.find_last_not_of(" \t");
  return header.substr(start, end - start + 1);
}

HttpReply ChatApi::handle(const std::string& path, const HttpRequest& req) {
  try {
    const std::string token = bearer_token(req.header("authorization"));
    if (path == "/auth/desktop/exchange" && is(req, "POST")) {
      const json body = body_json(req);
      const std::string* ticket = string_field(body, "ticket");
      return HttpReply::json(store_.exchange_ticket(ticket ? *ticket : std::string()));
    }
    if (path == "/auth/desktop/refresh" && is(req, "POST")) {
      return HttpReply::json(store_.refresh_session(token));
    }
    if (path == "/auth/desktop/logout" && is(req, "POST")) {
      const Answer ended = store_.end_session(token);
      if (ended.status == 204) return HttpReply{204, "text/plain", "", {}};
      return HttpReply::json(ended);
    }
    if (path == "/auth/desktop/session" && is(req, "GET")) {
      return HttpReply::json(store_.describe_session(token));
    }
    // Any other path outside /chat/ gets 404 before authentication runs.
    if (path.rfind("/chat/", 0) != 0) return HttpReply::error(404, "not_found");
    Answer refusal;
    const auto me = store_.authenticate(token, refusal);
    if (!me) return HttpReply::json(refusal);
    const auto member = store_.member(*me);
    // A member who is missing or deactivated is refused here, even with a valid session.
    if (!member || !member->active) return HttpReply::error(403, "user_suspended");
    // substr(5) keeps the leading slash: "/chat/messages" becomes "/messages".
    return chat(path.substr(5), req, *me);
  } catch (const BadRequest& bad) {
    return HttpReply::error(400, bad.code);
  }
}

HttpReply ChatApi::chat(const std::string& path, const HttpRequest& req, const std::string& me) {
  auto reply = [](const Answer& a) { return HttpReply::json(a); };
  // room_id stays optional; the store's room_for reads its absence as the global room.
  const auto room = req.param("room_id");

  if (path == "/messages") {
    if (is(req, "POST")) return reply(store_.send_message(me, body_json(req)));
    if (is(req, "GET")) {
      MessageQuery q;
      q.before = int_param(req, "before");
      q.after = int_param(req, "after");
      q.around = int_param(req, "around");
      // Pages default to 50 messages; list_messages itself refuses limits outside 1 to 100.
      q.limit = limit_param(req, 50);
      return reply(store_.list_messages(me, room, q));
    }
    return HttpReply::error(405, "method_not_allowed");
  }
  if (path.rfind("/messages/", 0) == 0) {
    // For "/messages/abc/report", rest is "abc/report", so id is "abc" and action is "/report".
    // Without a slash, the whole rest is the id and action is empty.
    const std::string rest = path.substr(10);
    const auto slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash);
    // Ids longer than 64 bytes are answered as not found without touching the store.
    if (id.empty() || id.size() > 64) return HttpReply::error(404, "message_not_found");
    if (action.empty() && is(req, "DELETE")) return reply(store_.delete_message(me, id));
    if (action == "/report" && is(req, "POST")) return reply(store_.report(me, id, body_json(req)));
    if (action == "/reaction" && is(req, "POST")) return reply(store_.toggle_reaction(me, id));
    if (action == "/reactions" && is(req, "GET")) {
      return reply(store_.reactors(me, id, limit_param(req, 30), req.param("cursor")));
    }
    return HttpReply::error(404, "not_found");
  }
  const auto at = [&](const char* method, const char* p) { return is(req, method) && path == p; };
  if (at("PATCH", "/last-read")) return reply(store_.set_last_read(me, body_json(req)));
  if (at("GET", "/unread")) return reply(store_.unread(me));
  if (at("POST", "/media/sign")) return reply(media_.sign(me, body_json(req)));
  if (at("POST", "/media/upload-url")) return reply(media_.upload_urls(me, body_json(req)));
  if (at("GET", "/mention-suggestions")) {
    return reply(store_.mention_suggestions(me, req.param("q").value_or(""), room));
  }
  if (at("POST", "/realtime-token")) return reply(store_.realtime_token(me));
  if (at("GET", "/read-counts")) {
    return reply(store_.read_counts(me, room, req.param("seqs").value_or("")));
  }
  if (at("POST", "/dm/open")) return reply(store_.open_dm(me, body_json(req)));
  if (at("GET", "/dm/rooms")) return reply(store_.dm_rooms(me));
  if (at("GET", "/rooms")) return reply(store_.rooms(me));
  if (at("GET", "/mentions")) return reply(store_.mentions(me, room));
  if (at("GET", "/search")) {
    SearchQuery q;
    q.q = req.param("q").value_or("");
    q.limit = limit_param(req, 20);
    q.room_key = room;
    // Only the exact value "1" includes group rooms in the search.
    q.include_groups = req.param("include_group_rooms").value_or("") == "1";
    q.before = int_param(req, "before");
    return reply(store_.search(me, q));
  }
  if (at("POST", "/dm/hide")) return reply(store_.hide_dm(me, body_json(req)));
  if (at("POST", "/dm/leave")) return reply(store_.leave_dm(me, body_json(req)));
  if (at("POST", "/group/leave")) return reply(store_.leave_group(me, body_json(req)));
  if (at("POST", "/rooms/mute")) return reply(store_.set_muted(me, body_json(req)));
  if (at("POST", "/support-contact")) return reply(store_.support_contact(me, body_json(req)));
  if (at("POST", "/presence")) return reply(store_.presence(me, body_json(req)));
  return HttpReply::error(404, "not_found");
}

}  // namespace lumora::service
