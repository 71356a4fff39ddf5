// Room rules: lists, DMs (open, hide, leave), group leave, mutes and mention suggestions.
#include "store_fixture.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::StoreTest;
using RoomTest = StoreTest;

// Each row of the table runs open_dm as the given caller and checks the status and error code it
// answers with. The blocker has blocked me, so opening a DM from me to the blocker is refused. The
// no_nick member is created with an empty nickname.
TEST_F(RoomTest, OpenDmRefusalsAnswerTheirCodes) {
  const auto me = join("나"), peer = join("너"), blocker = join("차단");
  const auto gone = store.create_member("떠남", true, false);
  const auto no_nick = store.create_member("", false);
  store.block(blocker, me);
  struct Case {
    const char* name;
    std::string who;
    json body;
    int status;
    const char* code;
  };
  // The missing-target row shares target_not_found with the not-found rows, but it answers 400
  // where they answer 404.
  const Case cases[] = {
      {"self", me, {{"targetUserId", me}}, 400, "self_dm_not_allowed"},
      {"unknown", me, {{"targetUserId", "ffffffffffffffffffffffff"}}, 404, "target_not_found"},
      {"inactive", me, {{"targetUserId", gone}}, 404, "target_not_found"},
      {"system sender", me, {{"targetUserId", kSystemSenderId}}, 404, "target_not_found"},
      {"missing target", me, json::object(), 400, "target_not_found"},
      {"blocked by the peer", me, {{"targetUserId", blocker}}, 403, "blocked"},
      {"no nickname", no_nick, {{"targetUserId", peer}}, 403, "nickname_not_set"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE names the failing case, because every row runs through the same two
    // expectations.
    SCOPED_TRACE(c.name);
    const Answer a = store.open_dm(c.who, c.body);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    EXPECT_EQ(a.body["error"], c.code);
  }
  // Changing the config in the middle of the test takes effect on the next call. Opening a DM
  // answers 503 and the DM list names feature_disabled. The general room list still answers, but
  // it reports dmEnabled as false.
  config.dm_enabled = false;
  EXPECT_EQ(store.open_dm(me, {{"targetUserId", peer}}).status, 503);
  EXPECT_EQ(store.dm_rooms(me).body["error"], "feature_disabled");
  EXPECT_EQ(store.rooms(me).body["dmEnabled"], false);
}

TEST_F(RoomTest, OpeningTheSameDmTwiceGivesOneRoomAndTheDailyLimitCountsNewRoomsOnly) {
  const auto me = join("나");
  // The limit is set before any DM is opened. Opening the DM with p1 three times, from either
  // side, counts as one new room. p2 is the second room, so p3 would be a third and is refused
  // with 429.
  config.dm_daily_limit = 2;
  const auto p1 = join("하나"), p2 = join("둘"), p3 = join("셋");
  const Answer first = store.open_dm(me, {{"targetUserId", p1}});
  EXPECT_EQ(first.body["peer"]["nickname"], "하나");
  EXPECT_EQ(store.open_dm(p1, {{"targetUserId", me}}).body["roomId"], first.body["roomId"]);
  EXPECT_EQ(store.open_dm(me, {{"targetUserId", p1}}).body["roomId"], first.body["roomId"]);
  EXPECT_EQ(store.open_dm(me, {{"targetUserId", p2}}).status, 200);
  const Answer limited = store.open_dm(me, {{"targetUserId", p3}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"], "dm_daily_limit_exceeded");
  // 24 × 3600 × 1000 = 86,400,000 ms on the test clock. After that much time the two earlier rooms
  // no longer block p3.
  clock.advance(24LL * 3600 * 1000);
  EXPECT_EQ(store.open_dm(me, {{"targetUserId", p3}}).status, 200);
}

TEST_F(RoomTest, HiddenDmComesBackWithANewMessageAndLeftDmStartsAfresh) {
  const auto me = join("나"), peer = join("너");
  const std::string dm = store.open_dm(me, {{"targetUserId", peer}}).body["roomId"];
  send_seq(peer, "예전 이야기", dm);
  // Hiding drops the DM from me's list. It does not remove me from the room.
  EXPECT_EQ(store.hide_dm(me, {{"roomId", dm}}).status, 200);
  EXPECT_TRUE(store.dm_rooms(me).body["items"].empty());
  send_seq(peer, "다시 안녕", dm);
  ASSERT_EQ(store.dm_rooms(me).body["items"].size(), 1u);
  // The count is 2 because the message sent before hiding still counts as unread, together with
  // the one that brought the DM back.
  EXPECT_EQ(store.dm_rooms(me).body["items"][0]["unreadCount"], 2);

  EXPECT_EQ(store.leave_dm(me, {{"roomId", dm}}).status, 200);
  // Leaving revokes me's realtime topic "chat:" plus the room id. The sink records that as a
  // (member, topic) pair.
  ASSERT_EQ(sink.revoked.size(), 1u);
  EXPECT_EQ(sink.revoked[0], std::make_pair(me, "chat:" + dm));
  EXPECT_EQ(store.list_messages(me, dm, {}).body["error"], "not_room_member");
  // Reopening gives back the same room id, but only messages sent after the reopening are shown to
  // me.
  EXPECT_EQ(store.open_dm(me, {{"targetUserId", peer}}).body["roomId"], dm);
  EXPECT_TRUE(store.list_messages(me, dm, {}).body["items"].empty());  // history stays behind
  send_seq(peer, "새 이야기", dm);
  EXPECT_EQ(store.list_messages(me, dm, {}).body["items"].size(), 1u);

  // hide_dm takes only DM rooms, and leave_dm answers not_room_member for a caller who never
  // belonged.
  EXPECT_EQ(store.hide_dm(me, {{"roomId", "group:1"}}).body["error"], "invalid_room");
  EXPECT_EQ(store.leave_dm(join("남"), {{"roomId", dm}}).body["error"], "not_room_member");
}

TEST_F(RoomTest, RoomListsCarryTheRowFieldsOfEachKind) {
  const auto me = join("나"), peer = join("너");
  const auto group = store.create_group("", {me, peer});
  const std::string dm = store.open_dm(me, {{"targetUserId", peer}}).body["roomId"];
  send_seq(peer, "그룹 글", group);
  const json body = store.rooms(me).body;
  // Groups are not listed in items; they come in a separate groupRooms array. The only message
  // went to the group, so both rows in items have none. Even so, global comes before the DM.
  ASSERT_EQ(body["items"].size(), 2u);
  EXPECT_EQ(body["items"][0]["kind"], "global");
  EXPECT_EQ(body["items"][0]["roomId"], "global");
  EXPECT_TRUE(body["items"][0]["lastMessage"].is_null());
  // The global row has no muted key, and the DM row has no unreadCapped key. Each kind carries
  // only its own fields.
  EXPECT_FALSE(body["items"][0].contains("muted"));
  EXPECT_EQ(body["items"][1]["kind"], "dm");
  EXPECT_EQ(body["items"][1]["roomId"], dm);
  EXPECT_EQ(body["items"][1]["peer"]["nickname"], "너");
  EXPECT_EQ(body["items"][1]["muted"], false);
  EXPECT_FALSE(body["items"][1].contains("unreadCapped"));
  ASSERT_EQ(body["groupRooms"].size(), 1u);
  const json& g = body["groupRooms"][0];
  EXPECT_EQ(g["name"], "");
  // The peer's one group message counts as one unread for me. It also becomes the row's
  // lastMessage, with its excerpt and sender_nickname.
  EXPECT_EQ(g["unreadCount"], 1);
  EXPECT_EQ(g["unreadCapped"], false);
  EXPECT_EQ(g["lastMessage"]["excerpt"], "그룹 글");
  EXPECT_EQ(g["lastMessage"]["sender_nickname"], "너");
  EXPECT_EQ(body["dmEnabled"], true);
}

// The open chat is no fixed first row: the list comes newest message first, rooms without any
// message last.
TEST_F(RoomTest, RoomListItemsComeNewestMessageFirst) {
  const auto me = join("나"), a = join("가"), b = join("다"), quiet = join("라");
  const std::string dm_a = store.open_dm(me, {{"targetUserId", a}}).body["roomId"];
  const std::string dm_b = store.open_dm(me, {{"targetUserId", b}}).body["roomId"];
  const std::string dm_quiet = store.open_dm(me, {{"targetUserId", quiet}}).body["roomId"];
  send_seq(a, "먼저", dm_a);
  // The one-second steps give each message a distinct time, so no two rooms tie in the sort.
  clock.advance(1000);
  // With no room given, send_seq posts to global, which is why global sits between the two DMs.
  send_seq(a, "전체에");
  clock.advance(1000);
  send_seq(b, "나중", dm_b);
  const json items = store.rooms(me).body["items"];
  std::vector<std::string> order;
  for (const auto& row : items) order.push_back(row["roomId"]);
  // dm_b has the newest message (+2 s), then global (+1 s), then dm_a (+0 s). dm_quiet never had a
  // message and comes last.
  EXPECT_EQ(order, (std::vector<std::string>{dm_b, "global", dm_a, dm_quiet}));
}

TEST_F(RoomTest, LeavingAGroupEndsMembershipAndItsRealtimeSubscription) {
  const auto me = join("나");
  const auto group = store.create_group("모임", {me});
  // While me is a member, the group's "chat:" topic may be joined. After leaving it may not, and
  // the revocation is the last one the sink recorded.
  EXPECT_TRUE(store.may_join_topic(me, "chat:" + group));
  EXPECT_EQ(store.leave_group(me, {{"room_id", group}}).status, 200);
  EXPECT_FALSE(store.may_join_topic(me, "chat:" + group));
  EXPECT_EQ(sink.revoked.back(), std::make_pair(me, "chat:" + group));
  // A second leave answers 403. Global cannot be left at all and answers invalid_room.
  EXPECT_EQ(store.leave_group(me, {{"room_id", group}}).status, 403);
  EXPECT_EQ(store.leave_group(me, {{"room_id", "global"}}).body["error"], "invalid_room");
  // The global topic stays open. An unknown "chat:" name is refused, and so is a topic without the
  // "chat:" prefix.
  EXPECT_TRUE(store.may_join_topic(me, "chat:global"));
  EXPECT_FALSE(store.may_join_topic(me, "chat:nonsense"));
  EXPECT_FALSE(store.may_join_topic(me, "global"));
}

TEST_F(RoomTest, MuteHasALimitAndOnlyTakesGroupAndDmRooms) {
  const auto me = join("나"), peer = join("너");
  config.mute_limit = 1;
  const auto g1 = store.create_group("하나", {me});
  const auto g2 = store.create_group("둘", {me});
  const auto foreign = store.create_group("남의", {peer});
  EXPECT_EQ(store.set_muted(me, {{"roomId", g1}, {"muted", true}}).body, (json{{"muted", true}}));
  // Muting a room that is already muted answers 200 and takes no second place. That is why g2
  // still hits the limit of one while g1 is muted.
  EXPECT_EQ(store.set_muted(me, {{"roomId", g1}, {"muted", true}}).status, 200);  // already muted
  const Answer limit = store.set_muted(me, {{"roomId", g2}, {"muted", true}});
  EXPECT_EQ(limit.status, 409);
  EXPECT_EQ(limit.body["error"], "mute_limit");
  EXPECT_EQ(store.set_muted(me, {{"roomId", g1}, {"muted", false}}).body, (json{{"muted", false}}));
  // Unmuting g1 frees the one place, so g2 can now be muted. g2's row, second in groupRooms, shows
  // muted as true.
  EXPECT_EQ(store.set_muted(me, {{"roomId", g2}, {"muted", true}}).status, 200);
  EXPECT_EQ(store.rooms(me).body["groupRooms"][1]["muted"], true);
  // Both the global room and the id "dm:abc" are refused with 400 invalid_room.
  for (const json& bad :
       {json{{"roomId", "global"}, {"muted", true}}, json{{"roomId", "dm:abc"}, {"muted", true}}}) {
    const Answer a = store.set_muted(me, bad);
    EXPECT_EQ(a.status, 400) << bad.dump();
    EXPECT_EQ(a.body["error"], "invalid_room");
  }
  // A room of others and a room that does not exist answer alike.
  const Answer missing = store.set_muted(me, {{"roomId", "group:777"}, {"muted", true}});
  const Answer others = store.set_muted(me, {{"roomId", foreign}, {"muted", true}});
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.body, (json{{"error", "not_room_member"}}));
  EXPECT_EQ(others.status, missing.status);
  EXPECT_EQ(others.body, missing.body);
  // A muted value that is not a boolean is refused with 400.
  EXPECT_EQ(store.set_muted(me, {{"roomId", g1}, {"muted", "yes"}}).status, 400);
}

TEST_F(RoomTest, MentionSuggestionsMatchNicknamesWithinTheRoom) {
  const auto me = join("검색하는이");
  const auto a = join("민트초코"), b = join("초코우유"), c = join("바닐라");
  // This member contains the search text in its nickname, but none of the searches below returns
  // it.
  store.create_member("초코숨김", true, false);
  const auto group = store.create_group("모임", {me, a, c});
  const auto names = [](const Answer& ans) {
    std::vector<std::string> out;
    for (const auto& u : ans.body["users"]) out.push_back(u["nickname"]);
    return out;
  };
  // The query is trimmed before matching. Without a room, members outside me's groups match too,
  // in the order shown.
  EXPECT_EQ(names(store.mention_suggestions(me, " 초코 ", std::nullopt)),
            (std::vector<std::string>{"초코우유", "민트초코"}));
  // Given a group, only that group's members match. b is not in the group, so only a is returned.
  EXPECT_EQ(names(store.mention_suggestions(me, "초코", group)),
            (std::vector<std::string>{"민트초코"}));
  // A query of spaces only returns no users.
  EXPECT_TRUE(store.mention_suggestions(me, "   ", std::nullopt).body["users"].empty());
  EXPECT_TRUE(store.mention_suggestions(me, "검색", std::nullopt).body["users"].empty());  // not me
  (void)b;
}

}  // namespace
}  // namespace lumora::service
