// Members, one-time tickets, desktop sessions and realtime tokens.
#include "chat_store.hpp"

#include "crypto_util.hpp"

#include "chat_store_sql.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;
// A caller-supplied id is used as given; otherwise a random hex id is made. The new id is returned
// so callers can issue tickets or add the member to rooms.
std::string ChatStore::create_member(const std::string& nickname, bool onboarded, bool active,
                                     const std::string& id, bool demo) {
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

// Missing members give nullopt; the onboarded and active columns are integers mapped to bool.
std::optional<Member> ChatStore::member(const std::string& id) {
  auto st =
      db_.prepare("SELECT id, nickname, avatar_url, onboarded, active FROM members WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return Member{st.text(0), st.text(1), st.optional_text(2), st.int64(3) != 0, st.int64(4) != 0};
}

// Exact nickname match, never the system sender. With several matches, LIMIT 1 picks one of them;
// the full record then comes from member().
std::optional<Member> ChatStore::member_by_nickname(const std::string& nickname) {
  auto st = db_.prepare("SELECT id FROM members WHERE nickname = ? AND id != ? LIMIT 1");
  st.bind(1, nickname).bind(2, kSystemSenderId);
  if (!st.step()) return std::nullopt;
  return member(st.text(0));
}

// Members flagged as demo come first. After them come any non-system members with created_at > 0,
// oldest first, up to 50 in all. An id whose member() lookup fails is skipped.
std::vector<Member> ChatStore::demo_members() {
  std::vector<Member> out;
  auto st = db_.prepare(
      "SELECT id FROM members WHERE demo = 1 OR (id != ? AND created_at > 0) "
      "ORDER BY demo DESC, created_at LIMIT 50");
  st.bind(1, kSystemSenderId);
  while (st.step()) {
    if (auto m = member(st.text(0))) out.push_back(*m);
  }
  return out;
}

// A missing member gets 404 before the patch shape is examined. Allowed keys are active,
// onboarded, nickname, avatar_url and weekly_badge. The string limits (2048 and 64) are in bytes,
// and null clears those two fields.
Answer ChatStore::update_member(const std::string& id, const json& patch) {
  if (!member(id)) return Answer::error(404, "member_not_found");
  if (!patch.is_object()) return Answer::error(400, "invalid_request");
  // Every field is checked before any is written, so a refused patch changes nothing.
  for (const auto& [key, value] : patch.items()) {
    if (key == "active" || key == "onboarded") {
      if (!value.is_boolean()) return Answer::error(400, "invalid_request", {{"field", key}});
    } else if (key == "nickname") {
      if (!value.is_string() || !valid_nickname(value.get_ref<const std::string&>())) {
        return Answer::error(400, "invalid_nickname");
      }
    } else if (key == "avatar_url" || key == "weekly_badge") {
      const std::size_t max = key == "avatar_url" ? 2048 : 64;
      if (!value.is_null() &&
          !(value.is_string() && value.get_ref<const std::string&>().size() <= max)) {
        return Answer::error(400, "invalid_request", {{"field", key}});
      }
    } else {
      return Answer::error(400, "invalid_request", {{"message", "unknown field"}});
    }
  }
  // All column updates commit together, so the patch lands whole.
  Transaction tx(db_);
  for (const auto& [key, value] : patch.items()) {
    // key is one of the names checked above, never text from outside.
    auto st = db_.prepare("UPDATE members SET " + key + " = ? WHERE id = ?");
    if (value.is_boolean()) {
      st.bind(1, value.get<bool>() ? 1 : 0);
    } else if (key == "nickname") {
      // Stores the form valid_nickname returns, which the first loop has already seen succeed for
      // this value.
      st.bind(1, *valid_nickname(value.get_ref<const std::string&>()));
    } else if (value.is_string()) {
      st.bind(1, value.get_ref<const std::string&>());
    } else {
      st.bind_null(1);
    }
    st.bind(2, id).run();
  }
  tx.commit();
  // Live connections are cut only when the patch sets active to false and an event sink is set,
  // and only after the commit.
  if (bool_field(patch, "active") == false && events_) events_->revoke_member(id);
  return Answer::ok({{"ok", true}});
}

// The caller hands the plain ticket to the member; it expires ticket_ttl_s seconds from now,
// stored in ms.
std::string ChatStore::issue_ticket(const std::string& member_id) {
  const std::string ticket = random_alnum(32);
  // Only the digest is kept: a copy of the database cannot be used to sign in.
  db_.prepare("INSERT INTO tickets (ticket_hash, member_id, expires_at) VALUES (?, ?, ?)")
      .bind(1, sha256_hex(ticket))
      .bind(2, member_id)
      .bind(3, clock_.now_ms() + config_.ticket_ttl_s * 1000LL)
      .run();
  return ticket;
}

// Inactivity is checked first, so a member who is both inactive and not onboarded gets
// account_inactive. An empty nickname counts as onboarding not finished. An ok answer means no
// refusal, and callers test is_ok.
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

// Every failure to redeem (empty or overlong input, unknown hash, spent, expired, or missing
// member) gives the same 400, so the reply does not show which one it was.
Answer ChatStore::exchange_ticket(const std::string& ticket) {
  const Answer invalid =
      Answer::error(400, "invalid_ticket",
                    {{"message", "만료되었거나 이미 사용된 코드예요. 다시 시도해주세요."}});
  if (ticket.empty() || ticket.size() > 256) return invalid;
  Transaction tx(db_);
  auto st = db_.prepare("SELECT member_id, expires_at, used FROM tickets WHERE ticket_hash = ?");
  st.bind(1, sha256_hex(ticket));
  if (!st.step()) return invalid;
  const std::string member_id = st.text(0);
  // Usable means not yet used and an expiry strictly later than now.
  const bool usable = st.int64(2) == 0 && st.int64(1) > clock_.now_ms();
  // A ticket is spent by its first presentation, whatever the outcome.
  db_.prepare("UPDATE tickets SET used = 1 WHERE ticket_hash = ?")
      .bind(1, sha256_hex(ticket))
      .run();
  tx.commit();
  if (!usable) return invalid;
  const auto m = member(member_id);
  if (!m) return invalid;
  // A 403 for an inactive or unfinished member comes after the ticket is already spent, so the
  // member needs a new ticket.
  if (auto refusal = session_refusal(*m); !refusal.is_ok()) return refusal;
  const std::string sid = random_hex(16);
  const std::int64_t now = clock_.now_ms();
  // The claims carry seconds by integer division: with a session_ttl_s of 3600 and now at 10,500
  // ms, exp_ms is 3,610,500 and exp is 3610.
  const std::int64_t exp_ms = now + config_.session_ttl_s * 1000LL;
  db_.prepare("INSERT INTO sessions (id, member_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
      .bind(1, sid)
      .bind(2, member_id)
      .bind(3, now)
      .bind(4, exp_ms)
      .run();
  const json claims = {{"typ", "desktop"},
                       {"sub", member_id},
                       {"sid", sid},
                       {"iat", now / 1000},
                       {"exp", exp_ms / 1000}};
  return Answer::ok({{"desktop_jwt", signer_.sign(claims)}});
}

// The refusal is set to 401 first, so every nullopt return carries it. A token passes only if it
// is signed, of type desktop and unexpired. Its session must be unrevoked and unexpired in the
// database, and the session must belong to the token's sub.
std::optional<std::string> ChatStore::authenticate(const std::string& bearer, Answer& refusal) {
  refusal = Answer::error(401, "unauthorized", {{"message", "로그인이 필요해요."}});
  const auto claims = signer_.verify(bearer, "desktop", clock_.now_ms());
  if (!claims || !(*claims)["sub"].is_string() || !(*claims)["sid"].is_string()) {
    return std::nullopt;
  }
  auto st =
      db_.prepare("SELECT member_id FROM sessions WHERE id = ? AND revoked = 0 AND expires_at > ?");
  st.bind(1, (*claims)["sid"].get<std::string>()).bind(2, clock_.now_ms());
  if (!st.step() || st.text(0) != (*claims)["sub"].get<std::string>()) return std::nullopt;
  return st.text(0);
}

// The new token keeps the same session id, and the session row's expiry moves to now plus
// session_ttl_s. An older token of that session still works until its own exp, because
// authenticate checks its signature and the shared session.
Answer ChatStore::refresh_session(const std::string& bearer) {
  Answer refusal;
  const auto me = authenticate(bearer, refusal);
  if (!me) return refusal;
  const auto m = member(*me);
  // Returns the 401 that authenticate left in refusal.
  if (!m) return refusal;
  if (auto r = session_refusal(*m); !r.is_ok()) return r;
  // The claims are decoded again only to read sid, because authenticate returns just the member
  // id.
  const auto claims = signer_.verify(bearer, "desktop", clock_.now_ms());
  const std::int64_t now = clock_.now_ms();
  const std::int64_t exp_ms = now + config_.session_ttl_s * 1000LL;
  const std::string sid = (*claims)["sid"].get<std::string>();
  db_.prepare("UPDATE sessions SET expires_at = ? WHERE id = ?").bind(1, exp_ms).bind(2, sid).run();
  const json fresh = {
      {"typ", "desktop"}, {"sub", *me}, {"sid", sid}, {"iat", now / 1000}, {"exp", exp_ms / 1000}};
  return Answer::ok({{"desktop_jwt", signer_.sign(fresh)}});
}

Answer ChatStore::end_session(const std::string& bearer) {
  Answer refusal;
  if (!authenticate(bearer, refusal)) return refusal;
  // A refreshed token keeps its session id, so revoking the session ends them all.
  const auto claims = signer_.verify(bearer, "desktop", clock_.now_ms());
  db_.prepare("UPDATE sessions SET revoked = 1 WHERE id = ?")
      .bind(1, (*claims)["sid"].get<std::string>())
      .run();
  return Answer{204, nlohmann::json()};
}

// Only token problems refuse here. A member who may not chat still gets their profile, with
// eligible false and reason set to the session_refusal error code, such as account_inactive.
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

// No database row or session id backs this token. realtime_member checks only its signature, type,
// expiry and that the member is active, so ending a desktop session leaves tokens already issued
// in force until exp.
Answer ChatStore::realtime_token(const std::string& me) {
  const std::int64_t now = clock_.now_ms();
  const json claims = {
      {"typ", "realtime"}, {"sub", me}, {"exp", now / 1000 + config_.realtime_ttl_s}};
  return Answer::ok({{"token", signer_.sign(claims)}, {"expiresIn", config_.realtime_ttl_s}});
}

// Inactive or missing members give nullopt; onboarding is not checked. When asked, the expiry is
// converted from the claim's seconds to ms.
std::optional<std::string> ChatStore::realtime_member(const std::string& token,
                                                      std::int64_t* expires_ms) {
  const auto claims = signer_.verify(token, "realtime", clock_.now_ms());
  if (!claims || !(*claims)["sub"].is_string()) return std::nullopt;
  const auto m = member((*claims)["sub"].get<std::string>());
  if (!m || !m->active) return std::nullopt;
  if (expires_ms) *expires_ms = (*claims)["exp"].get<std::int64_t>() * 1000;
  return m->id;
}

}  // namespace lumora::service
