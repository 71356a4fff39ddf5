// Desktop sign-in rules: one-time expiring tickets, signed sessions, eligibility.
#include "store_fixture.hpp"

namespace lumora::service {
namespace {

using testing_support::StoreTest;
using LoginTest = StoreTest;

// A ticket is 32 characters long. The first exchange gives 200 with a non-empty desktop_jwt. A
// second exchange of the same ticket gives 400 invalid_ticket, which proves single use.
TEST_F(LoginTest, TicketIsThirtyTwoCharactersAndWorksOnce) {
  const auto id = join("하늘");
  const std::string ticket = store.issue_ticket(id);
  EXPECT_EQ(ticket.size(), 32u);
  const Answer first = store.exchange_ticket(ticket);
  ASSERT_EQ(first.status, 200);
  EXPECT_FALSE(first.body["desktop_jwt"].get<std::string>().empty());
  const Answer again = store.exchange_ticket(ticket);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["error"], "invalid_ticket");
  EXPECT_EQ(again.body["message"], "만료되었거나 이미 사용된 코드예요. 다시 시도해주세요.");
}

TEST_F(LoginTest, TicketExpiresAfterFiveMinutes) {
  const auto id = join("하늘");
  // Both tickets are issued at the same instant. At 299,000 ms one is still accepted. At 300,000
  // ms, which is five minutes, the other is refused, so a ticket is dead by the five-minute mark.
  const std::string fresh = store.issue_ticket(id), stale = store.issue_ticket(id);
  clock.advance(299'000);
  EXPECT_EQ(store.exchange_ticket(fresh).status, 200);
  clock.advance(1'000);
  EXPECT_EQ(store.exchange_ticket(stale).body["error"], "invalid_ticket");
}

// Looking up the raw ticket in ticket_hash finds no row, so that column never holds the ticket in
// plain form.
TEST_F(LoginTest, TicketsAreStoredOnlyAsDigests) {
  const std::string ticket = store.issue_ticket(join("하늘"));
  auto st = db.prepare("SELECT COUNT(*) FROM tickets WHERE ticket_hash = ?");
  st.bind(1, ticket);
  st.step();
  EXPECT_EQ(st.int64(0), 0);
}

TEST_F(LoginTest, IneligibleMembersAreRefusedAtExchangeAndRefreshAndDescribedBySession) {
  struct Case {
    const char* name;
    nlohmann::json patch;
    const char* code;
  };
  // Each case signs the member in, then patches them out of eligibility. Exchange and refresh then
  // answer 403 with the case's code. describe_session still answers 200, with eligible false and
  // the same code as the reason.
  for (const Case& c : {Case{"inactive", {{"active", false}}, "account_inactive"},
                        Case{"not onboarded", {{"onboarded", false}}, "onboarding_incomplete"}}) {
    SCOPED_TRACE(c.name);
    const auto id = join(std::string("회원-") + c.name);
    const std::string token = desktop_token(id);  // signed in while still eligible
    ASSERT_FALSE(token.empty());
    // The patch must succeed, or the 403 checks below would prove nothing.
    ASSERT_TRUE(store.update_member(id, c.patch).is_ok());

    const Answer exchanged = store.exchange_ticket(store.issue_ticket(id));
    EXPECT_EQ(exchanged.status, 403);
    EXPECT_EQ(exchanged.body["error"], c.code);
    EXPECT_TRUE(exchanged.body["message"].is_string());

    const Answer refreshed = store.refresh_session(token);
    EXPECT_EQ(refreshed.status, 403);
    EXPECT_EQ(refreshed.body["error"], c.code);

    const Answer session = store.describe_session(token);
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.body["eligible"], false);
    EXPECT_EQ(session.body["reason"], c.code);
    EXPECT_EQ(session.body["profile"]["user_id"], id);
  }
}

TEST_F(LoginTest, SessionDescribesTheMemberAndRefreshGivesAWorkingToken) {
  const auto id = join("달빛");
  const std::string token = desktop_token(id);
  const Answer session = store.describe_session(token);
  EXPECT_EQ(session.body["eligible"], true);
  EXPECT_FALSE(session.body.contains("reason"));
  EXPECT_EQ(session.body["profile"]["nickname"], "달빛");
  EXPECT_TRUE(session.body["profile"]["avatar_url"].is_null());

  // The clock moves one second before the refresh, and the refreshed token is then required to
  // differ from the old one.
  clock.advance(1000);
  const Answer refreshed = store.refresh_session(token);
  ASSERT_EQ(refreshed.status, 200);
  const std::string fresh = refreshed.body["desktop_jwt"];
  EXPECT_NE(fresh, token);
  Answer refusal;
  EXPECT_EQ(store.authenticate(fresh, refusal), id);
  EXPECT_EQ(store.authenticate(token, refusal), id);  // the old token stays valid until it expires
}

TEST_F(LoginTest, EndingASessionRefusesItsTokenAndEveryRefreshedOneButNoOtherSession) {
  const auto id = join("노을");
  const std::string token = desktop_token(id);
  // Two sign-ins by the same member give two separate sessions.
  const std::string other = desktop_token(id);
  clock.advance(1000);
  const std::string fresh = store.refresh_session(token).body["desktop_jwt"];

  // Ending the refreshed token also ends the token it was refreshed from. All four calls refuse
  // both with 401, while the second sign-in is unaffected.
  EXPECT_EQ(store.end_session(fresh).status, 204);
  for (const auto& dead : {token, fresh}) {
    Answer refusal;
    EXPECT_FALSE(store.authenticate(dead, refusal).has_value());
    EXPECT_EQ(store.refresh_session(dead).status, 401);
    EXPECT_EQ(store.describe_session(dead).status, 401);
    EXPECT_EQ(store.end_session(dead).status, 401);
  }
  Answer refusal;
  EXPECT_EQ(store.authenticate(other, refusal), id);  // the member's other device stays signed in
  // An unknown token also gets 401 from end_session.
  EXPECT_EQ(store.end_session("garbage").status, 401);
}

TEST_F(LoginTest, ForgedExpiredAndWrongKindTokensAreRefusedWith401) {
  const auto id = join("별");
  const std::string token = desktop_token(id);
  std::string tampered = token;
  // Changes the character one third of the way in: an 'A' becomes 'B' and anything else becomes
  // 'A', so the token always differs from the original.
  tampered[tampered.size() / 3] = tampered[tampered.size() / 3] == 'A' ? 'B' : 'A';
  // A realtime token is genuine but of a different kind, and it must not pass as a desktop token.
  const std::string realtime = store.realtime_token(id).body["token"];
  for (const std::string& bad : {std::string(), std::string("garbage"), tampered, realtime}) {
    Answer refusal;
    EXPECT_FALSE(store.authenticate(bad, refusal).has_value()) << bad;
    EXPECT_EQ(refusal.status, 401);
    EXPECT_EQ(store.describe_session(bad).status, 401);
    EXPECT_EQ(store.refresh_session(bad).status, 401);
  }
  // Moves the clock one second past the session lifetime, which is session_ttl_s × 1000 + 1000 ms.
  // The unaltered token must then be refused.
  clock.advance(static_cast<std::int64_t>(config.session_ttl_s) * 1000 + 1000);
  Answer refusal;
  EXPECT_FALSE(store.authenticate(token, refusal).has_value());
}

TEST_F(LoginTest, RealtimeTokenNamesTheMemberAndExpires) {
  const auto id = join("바다");
  const Answer a = store.realtime_token(id);
  // expiresIn is in seconds and equals config.realtime_ttl_s.
  EXPECT_EQ(a.body["expiresIn"], config.realtime_ttl_s);
  EXPECT_EQ(store.realtime_member(a.body["token"]), id);
  EXPECT_FALSE(store.realtime_member(desktop_token(id)).has_value());
  // At exactly the lifetime in milliseconds the token no longer resolves, so expiry includes the
  // boundary. A desktop token never resolves as a realtime one.
  clock.advance(static_cast<std::int64_t>(config.realtime_ttl_s) * 1000);
  EXPECT_FALSE(store.realtime_member(a.body["token"]).has_value());
}

}  // namespace
}  // namespace lumora::service
