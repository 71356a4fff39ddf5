// Message rules: sending and its refusals, idempotency, paging, reactions, reports, deletion,
// read positions, read counts and unread totals.
#include <algorithm>

#include "store_fixture.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::StoreTest;
using MessageTest = StoreTest;

// Concatenates n copies of s, and a count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(MessageTest, SendRefusalsAnswerTheirCodes) {
  const auto me = join("보내는이");
  const auto other = join("다른이");
  const auto group = store.create_group("남의 방", {other});
  const auto no_nick = store.create_member("", false);
  const auto off = store.create_member("정지됨", true, false);
  // Six mentions of the same member, one over the five that are accepted at the end of this test.
  json six_mentions = json::array();
  for (int i = 0; i < 6; ++i) six_mentions.push_back({{"userId", other}, {"nickname", "다른이"}});
  struct Case {
    const char* name;
    std::string who;
    json body;
    int status;
    const char* code;
  };
  // Content length is counted in UTF-16 units. 1001 'a' make 1001 units. Each of the emoji is a
  // surrogate pair, so 501 make 1002 units. The 500 emoji sent afterwards make exactly 1000 and
  // are accepted.
  const Case cases[] = {
      {"1001 units", me, {{"content", repeat("a", 1001)}}, 400, "content_too_long"},
      {"501 astral characters are 1002 units",
       me,
       {{"content", repeat("😀", 501)}},
       400,
       "content_too_long"},
      {"six mentions",
       me,
       {{"content", "hi"}, {"mentions", six_mentions}},
       400,
       "mentions_limit_exceeded"},
      {"blank text", me, {{"content", "  \n "}}, 400, "content_or_media_required"},
      {"no content at all", me, json::object(), 400, "content_or_media_required"},
      {"bad client id",
       me,
       {{"content", "x"}, {"client_msg_id", "has space"}},
       400,
       "invalid_client_msg_id"},
      {"numeric client id",
       me,
       {{"content", "x"}, {"client_msg_id", 5}},
       400,
       "invalid_client_msg_id"},
      {"group of others", me, {{"content", "x"}, {"room_id", group}}, 403, "not_room_member"},
      {"unknown dm", me, {{"content", "x"}, {"room_id", "dm:999"}}, 403, "not_room_member"},
      {"malformed room", me, {{"content", "x"}, {"room_id", "lobby"}}, 400, "invalid_room"},
      {"room id not text", me, {{"content", "x"}, {"room_id", 7}}, 400, "invalid_room"},
      {"media never uploaded",
       me,
       {{"media", json::array({{{"path", "chat/x.jpg"}}})}},
       400,
       "invalid_media"},
      {"video from a member",
       me,
       {{"media", json::array({{{"type", "video"}, {"path", "p"}}})}},
       400,
       "video_too_large"},
      {"reply without seq",
       me,
       {{"content", "x"}, {"reply_to", {{"excerpt", "e"}}}},
       400,
       "invalid_reply_to"},
      {"no nickname", no_nick, {{"content", "x"}}, 403, "nickname_not_set"},
      {"suspended", off, {{"content", "x"}}, 403, "user_suspended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = c.body;
    // A case without a client id gets "id-" plus the first letter of its name. Every case is
    // refused and nothing is stored, so when two cases share an id such as "id-n", neither is
    // answered as a stored resend.
    if (!body.contains("client_msg_id")) body["client_msg_id"] = std::string("id-") + c.name[0];
    const Answer a = store.send_message(c.who, body);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    EXPECT_EQ(a.body["error"], c.code);
  }
  // None of the refused sends broadcast anything.
  EXPECT_EQ(sink.count("new_message"), 0u);
  // The limits themselves are allowed.
  EXPECT_EQ(send(me, {{"content", repeat("😀", 500)}}).status, 200);
  // Dropping one of the six leaves five mentions, which is the highest count allowed.
  six_mentions.erase(six_mentions.begin());
  EXPECT_EQ(send(me, {{"content", "hi"}, {"mentions", six_mentions}}).status, 200);
}

// Each room has its own seq counter: global runs 1, 2, 3 while the group starts at 1. The third
// event is the group send, on topic "chat:" plus the room id.
TEST_F(MessageTest, SeqIsStrictlyIncreasingPerRoomAndEverySendIsBroadcastOnItsTopic) {
  const auto a = join("가"), b = join("나");
  const auto group = store.create_group("모임", {a, b});
  EXPECT_EQ(send_seq(a, "1"), 1);
  EXPECT_EQ(send_seq(b, "2"), 2);
  EXPECT_EQ(send_seq(a, "g1", group), 1);
  EXPECT_EQ(send_seq(a, "3"), 3);
  ASSERT_EQ(sink.events.size(), 4u);
  EXPECT_EQ(sink.events[2].topic, "chat:" + group);
  EXPECT_EQ(sink.events[2].event, "new_message");
  EXPECT_EQ(sink.events[2].payload["seq"], 1);
  EXPECT_EQ(sink.events[3].topic, "chat:global");
}

// The repeat returns the stored message with the same id and seq, and it is broadcast only once.
// The same client id from a different sender is a new message.
TEST_F(MessageTest, ResendWithTheSameClientIdAnswersTheStoredMessage) {
  const auto me = join("재전송");
  const Answer first = send(me, {{"client_msg_id", "same"}, {"content", "한 번만"}});
  const Answer second = send(me, {{"client_msg_id", "same"}, {"content", "한 번만"}});
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body["id"], first.body["id"]);
  EXPECT_EQ(second.body["seq"], first.body["seq"]);
  EXPECT_EQ(sink.count("new_message"), 1u);
  // Another member may use the same client id.
  EXPECT_NE(send(join("남"), {{"client_msg_id", "same"}, {"content", "x"}}).body["seq"],
            first.body["seq"]);
}

TEST_F(MessageTest, SoftWordsWarnUnlessForcedAndNothingIsStoredOnAWarning) {
  const auto me = join("경고");
  // The soft word is set only for this test. The warned send answers 200 with soft_warn and a hint
  // but stores and broadcasts nothing. The forced resend with the same client id then gets seq 1,
  // so the warning used no seq.
  config.soft_words = {"바보"};
  const Answer warned = send(me, {{"client_msg_id", "w1"}, {"content", "이 바보야"}});
  EXPECT_EQ(warned.status, 200);
  EXPECT_EQ(warned.body["soft_warn"], true);
  EXPECT_EQ(warned.body["client_msg_id"], "w1");
  EXPECT_FALSE(warned.body["hint"].get<std::string>().empty());
  EXPECT_EQ(sink.count("new_message"), 0u);
  const Answer forced =
      send(me, {{"client_msg_id", "w1"}, {"content", "이 바보야"}, {"force", true}});
  EXPECT_EQ(forced.body["seq"], 1);
  EXPECT_FALSE(forced.body.contains("soft_warn"));
}

TEST_F(MessageTest, SendRateLimitAnswers429WithRetryAfterAndRecovers) {
  const auto me = join("빠름");
  // The limit is three sends per 10-second window. The fourth send gets 429 with retryAfter 10,
  // and after 10,000 ms a send goes through again.
  config.send_limit = 3;
  config.send_window_s = 10;
  for (int i = 0; i < 3; ++i) send_seq(me, "m");
  const Answer limited = send(me, {{"content", "m"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"], "chat_rate_limited");
  EXPECT_EQ(limited.body["retryAfter"], 10);
  clock.advance(10'000);
  EXPECT_EQ(send(me, {{"content", "m"}}).status, 200);
}

TEST_F(MessageTest, ReplyPreviewIsBuiltFromTheQuotedMessageAndMentionsAreResolved) {
  const auto a = join("원글"), b = join("답글");
  // The quoted message is 200 characters long, and the excerpt built from it is cut to 80.
  const std::string long_text(200, 'a');
  const Answer orig = send(a, {{"content", long_text}});
  // What the sender says about the quoted message is ignored: author, text, media, types.
  const json forged = {{"seq", orig.body["seq"]},     {"sender_id", kSystemSenderId},
                       {"sender_nickname", "루모라"}, {"excerpt", std::string(5000, 'x')},
                       {"has_media", "yes"},          {"media_kind", {{"deep", 1}}}};
  // From the given reply_to, only seq is used. Author, excerpt, media flag and kind are rebuilt
  // from the stored message. The mention's wrong nickname is replaced by the member's real one.
  const Answer r =
      send(b, {{"content", "@원글 네!"},
               {"reply_to", forged},
               {"mentions", json::array({{{"userId", a}, {"nickname", "틀린 이름"}}})}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["reply_to"], (json{{"seq", orig.body["seq"]},
                                      {"sender_id", a},
                                      {"sender_nickname", "원글"},
                                      {"excerpt", std::string(80, 'a')},
                                      {"has_media", false},
                                      {"media_kind", nullptr}}));
  EXPECT_EQ(r.body["mentions"], json::array({{{"userId", a}, {"nickname", "원글"}}}));
  // The mention is recorded for the mentioned member in the global room, with the replier as actor
  // and the reply's seq.
  const Answer mentions = store.mentions(a, "global");
  ASSERT_EQ(mentions.body["items"].size(), 1u);
  EXPECT_EQ(mentions.body["items"][0]["actorId"], b);
  EXPECT_EQ(mentions.body["items"][0]["seq"], r.body["seq"]);

  // A quote of a message that is not in this room, or not there any more, is refused.
  const auto group = store.create_group("다른 방", {a, b});
  const std::int64_t in_group = send_seq(a, "방 안의 글", group);
  const Answer to_delete = send(a, {{"content", "지울 글"}});
  const std::int64_t deleted = to_delete.body["seq"];
  ASSERT_EQ(store.delete_message(a, to_delete.body["id"]).status, 200) << to_delete.body.dump();
  // Refused quotes: a seq that does not exist, a deleted message, a seq given as a string, a null
  // seq, and an array given in place of an object.
  for (const json& reply : {json{{"seq", 999}}, json{{"seq", deleted}}, json{{"seq", "1"}},
                            json{{"seq", nullptr}}, json::array()}) {
    SCOPED_TRACE(reply.dump());
    const Answer refused = send(b, {{"content", "답"}, {"reply_to", reply}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "invalid_reply_to");
  }
  // The group's counter starts at 1, so that seq also exists in global. The next send proves
  // lookups stay inside the room.
  ASSERT_EQ(in_group, 1);
  // r's seq is looked up in the group, where no such message exists, so the quote is refused.
  const Answer foreign =
      send(b, {{"content", "답"}, {"room_id", group}, {"reply_to", {{"seq", r.body["seq"]}}}});
  EXPECT_EQ(foreign.body["error"], "invalid_reply_to");  // that seq lives in another room only
  const Answer same_room =
      send(b, {{"content", "답"}, {"room_id", group}, {"reply_to", {{"seq", in_group}}}});
  EXPECT_EQ(same_room.body["reply_to"]["excerpt"], "방 안의 글");
}

// After leaving the DM, the member's history starts after the leave. A message sent earlier is
// invisible to them by id: reacting, listing reactors and reporting answer message_not_found, and
// quoting it answers invalid_reply_to. The peer, who never left, can still react to it.
TEST_F(MessageTest, CallsByMessageIdStopAtTheMembersHistoryCutOff) {
  const auto me = join("떠난이"), peer = join("남은이");
  const std::string dm = store.open_dm(me, {{"targetUserId", peer}}).body["roomId"];
  const Answer old = send(peer, {{"content", "예전 글"}, {"room_id", dm}});
  ASSERT_EQ(store.leave_dm(me, {{"roomId", dm}}).status, 200);
  send_seq(peer, "새 글", dm);  // brings the DM back, its history starting after the leave
  const std::string id = old.body["id"];
  EXPECT_EQ(store.toggle_reaction(me, id).body["error"], "message_not_found");
  EXPECT_EQ(store.reactors(me, id, 10, std::nullopt).body["error"], "message_not_found");
  EXPECT_EQ(store.report(me, id, {{"reason", "spam"}}).body["error"], "message_not_found");
  EXPECT_EQ(send(me, {{"content", "답"}, {"room_id", dm}, {"reply_to", {{"seq", old.body["seq"]}}}})
                .body["error"],
            "invalid_reply_to");
  EXPECT_EQ(store.toggle_reaction(peer, id).status, 200);  // the peer still has it
}

TEST_F(MessageTest, PagesAreAscendingWithCursorsForOlderAndNewer) {
  const auto me = join("페이지");
  for (int i = 1; i <= 10; ++i) send_seq(me, "m" + std::to_string(i));
  const auto seqs = [](const Answer& a) {
    std::vector<std::int64_t> out;
    for (const auto& m : a.body["items"]) out.push_back(m["seq"]);
    return out;
  };
  // With no cursor, the newest page is returned in ascending order. nextCursor is the page's first
  // seq, from which older messages are loaded.
  const Answer latest = store.list_messages(me, std::nullopt, {.limit = 3});
  EXPECT_EQ(seqs(latest), (std::vector<std::int64_t>{8, 9, 10}));
  EXPECT_EQ(latest.body["nextCursor"], 8);
  // before 3 leaves only seqs 1 and 2, fewer than the limit, and a null cursor because nothing
  // older exists.
  const Answer older = store.list_messages(me, std::nullopt, {.before = 3, .limit = 5});
  EXPECT_EQ(seqs(older), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(older.body["nextCursor"].is_null());
  // after 5 with limit 3 gives 6 to 8. The cursor is not null because 9 and 10 remain, while after
  // 8 returns them with a null cursor.
  const Answer newer = store.list_messages(me, std::nullopt, {.after = 5, .limit = 3});
  EXPECT_EQ(seqs(newer), (std::vector<std::int64_t>{6, 7, 8}));
  EXPECT_FALSE(newer.body["nextCursor"].is_null());
  const Answer newest = store.list_messages(me, std::nullopt, {.after = 8, .limit = 3});
  EXPECT_EQ(seqs(newest), (std::vector<std::int64_t>{9, 10}));
  EXPECT_TRUE(newest.body["nextCursor"].is_null());
  // around 5 with limit 4 gives two before, the seq itself and one after: 3, 4, 5, 6, with the
  // cursor at 3.
  const Answer around = store.list_messages(me, std::nullopt, {.around = 5, .limit = 4});
  EXPECT_EQ(seqs(around), (std::vector<std::int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(around.body["nextCursor"], 3);
  // A limit of zero is refused, and so are before and after given together.
  EXPECT_EQ(store.list_messages(me, std::nullopt, {.limit = 0}).body["error"], "invalid_limit");
  EXPECT_EQ(store.list_messages(me, std::nullopt, {.before = 2, .after = 1}).status, 400);
}

TEST_F(MessageTest, ReactionsToggleWithCountsAndRefuseGoneMessagesAndOutsiders) {
  const auto a = join("가"), b = join("나"), outsider = join("밖");
  const auto group = store.create_group("모임", {a, b});
  const Answer msg = send(a, {{"content", "좋아요?"}, {"room_id", group}});
  const std::string id = msg.body["id"];
  // Each toggle flips the caller's reaction and returns the new total. The last event is a
  // "reaction" broadcast carrying the id and the count. Member b, who still reacts, sees reacted
  // true in the listing.
  EXPECT_EQ(store.toggle_reaction(a, id).body, (json{{"count", 1}, {"reacted", true}}));
  EXPECT_EQ(store.toggle_reaction(b, id).body, (json{{"count", 2}, {"reacted", true}}));
  EXPECT_EQ(store.toggle_reaction(a, id).body, (json{{"count", 1}, {"reacted", false}}));
  EXPECT_EQ(sink.events.back().event, "reaction");
  EXPECT_EQ(sink.events.back().payload, (json{{"message_id", id}, {"count", 1}}));
  EXPECT_EQ(store.list_messages(b, group, {}).body["items"][0]["reacted"], true);

  const Answer out = store.toggle_reaction(outsider, id);
  EXPECT_EQ(out.status, 403);
  EXPECT_EQ(out.body["error"], "not_room_member");
  EXPECT_EQ(store.toggle_reaction(a, "nope").body["error"], "message_not_found");
  // A moderated message answers message_not_available, while an unknown id answers
  // message_not_found.
  store.moderate_message(id, "spam");
  EXPECT_EQ(store.toggle_reaction(a, id).body["error"], "message_not_available");

  // With the limit at one, the new member's first toggle passes and the second gets 429
  // rate_limited.
  config.reaction_limit = 1;
  const auto quick = join("빠른손");
  const std::string other = send(a, {{"content", "x"}}).body["id"];
  EXPECT_EQ(store.toggle_reaction(quick, other).status, 200);
  const Answer limited = store.toggle_reaction(quick, other);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"], "rate_limited");
}

TEST_F(MessageTest, ReportsNeedAKnownReasonComeOncePerMessageAndOncePerMinute) {
  const auto a = join("신고자"), b = join("작성자");
  const std::string m1 = send(b, {{"content", "1"}}).body["id"];
  const std::string m2 = send(b, {{"content", "2"}}).body["id"];
  // Checks come in this order: the reason must be known, and the message must exist (404). A
  // second report of the same message is 409 whatever the reason. A report of another message
  // within 60 seconds is 429.
  EXPECT_EQ(store.report(a, m1, {{"reason", "weird"}}).body["error"], "invalid_reason");
  EXPECT_EQ(store.report(a, "missing", {{"reason", "spam"}}).status, 404);
  EXPECT_EQ(store.report(a, m1, {{"reason", "spam"}}).status, 200);
  const Answer again = store.report(a, m1, {{"reason", "fraud"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "already_reported");
  const Answer fast = store.report(a, m2, {{"reason", "spam"}});
  EXPECT_EQ(fast.status, 429);
  EXPECT_EQ(fast.body["error"], "rate_limited");
  clock.advance(60'000);
  EXPECT_EQ(store.report(a, m2, {{"reason", "nsfw"}}).status, 200);
}

TEST_F(MessageTest, OnlyTheSenderDeletesAndDeletionIsAnnounced) {
  const auto a = join("주인"), b = join("남");
  const Answer msg = send(a, {{"content", "지울 글"}});
  const std::string id = msg.body["id"];
  // Only the sender may delete. The deletion returns the seq and broadcasts message_moderated with
  // it. A second delete finds nothing, and the message leaves the listing.
  const Answer foreign = store.delete_message(b, id);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body["error"], "not_message_owner");
  EXPECT_EQ(store.delete_message(a, id).body, (json{{"seq", msg.body["seq"]}}));
  EXPECT_EQ(sink.events.back().event, "message_moderated");
  EXPECT_EQ(sink.events.back().payload["seq"], msg.body["seq"]);
  EXPECT_EQ(store.delete_message(a, id).body["error"], "message_not_found");
  EXPECT_TRUE(store.list_messages(a, std::nullopt, {}).body["items"].empty());
}

TEST_F(MessageTest, ReadPositionZeroTellsNeverGoesBackAndStopsAtTheNewest) {
  const auto reader = join("독자"), writer = join("작가");
  for (int i = 0; i < 5; ++i) send_seq(writer, "m");
  // Returns the position stored after the call, which is what the checks compare.
  const auto read = [&](std::int64_t seq) {
    return store.set_last_read(reader, {{"last_read_seq", seq}}).body["last_read_seq"];
  };
  // The stored position starts at 0 and only moves forward: after 3, both 2 and 0 leave it at 3,
  // and 99 is capped at the newest seq, 5. A negative number or a string is refused with 400.
  EXPECT_EQ(read(0), 0);
  EXPECT_EQ(read(3), 3);
  EXPECT_EQ(read(2), 3);
  EXPECT_EQ(read(0), 3);
  EXPECT_EQ(read(99), 5);
  EXPECT_EQ(store.set_last_read(reader, {{"last_read_seq", -1}}).status, 400);
  EXPECT_EQ(store.set_last_read(reader, {{"last_read_seq", "3"}}).status, 400);
}

TEST_F(MessageTest, UnreadTotalsCapAt99AndCountDmsAndGroupsApart) {
  const auto me = join("나"), friend_ = join("친구");
  config.send_limit = 1000;
  send_seq(me, "mine");  // own messages are never unread
  for (int i = 0; i < 120; ++i) send_seq(friend_, "m");
  const auto group = store.create_group("모임", {me, friend_});
  for (int i = 0; i < 2; ++i) send_seq(friend_, "g", group);
  const std::string dm = store.open_dm(friend_, {{"targetUserId", me}}).body["roomId"];
  for (int i = 0; i < 3; ++i) send_seq(friend_, "d", dm);

  const json u = store.unread(me).body;
  // The friend's 120 messages in global are capped to 99 with unread_capped set. The group and the
  // DM are counted separately, as 2 and 3.
  EXPECT_EQ(u["unread_count"], 99);
  EXPECT_EQ(u["unread_capped"], true);
  EXPECT_EQ(u["group_unread_count"], 2);
  EXPECT_EQ(u["dm_unread_count"], 3);
  EXPECT_EQ(u["total_unread_count"], 102);
  EXPECT_EQ(u["last_read_seq"], 1);  // sending moves the sender's own position

  // Global holds seqs 1 to 121: the member's own message, then the friend's 120. Reading to 30
  // leaves 121 − 30 = 91 unread, which is under 99, so the room row is not capped.
  store.set_last_read(me, {{"last_read_seq", 30}});
  const json rooms = store.rooms(me).body;
  const auto global = std::find_if(rooms["items"].begin(), rooms["items"].end(),
                                   [](const json& row) { return row["roomId"] == "global"; });
  ASSERT_NE(global, rooms["items"].end());
  EXPECT_EQ((*global)["unreadCount"], 91);
  EXPECT_EQ((*global)["unreadCapped"], false);
}

// Member b has read to 2 and c to 3, and the sender is never counted. Seq 1 therefore has 2
// readers, seq 2 has 2, and seq 3 has 1 (only c).
TEST_F(MessageTest, ReadCountsCountReadersOtherThanTheSender) {
  const auto a = join("가"), b = join("나"), c = join("다");
  const auto group = store.create_group("모임", {a, b, c});
  for (int i = 0; i < 3; ++i) send_seq(a, "m", group);
  store.set_last_read(b, {{"last_read_seq", 2}, {"room_id", group}});
  store.set_last_read(c, {{"last_read_seq", 3}, {"room_id", group}});
  const Answer counts = store.read_counts(a, group, "1,2,3");
  EXPECT_EQ(counts.body["counts"], (json{{"1", 2}, {"2", 2}, {"3", 1}}));
  // A non-numeric entry gives invalid_seqs, an empty list gives 400, and a non-member gives 403.
  EXPECT_EQ(store.read_counts(a, group, "1,x").body["error"], "invalid_seqs");
  EXPECT_EQ(store.read_counts(a, group, "").status, 400);
  EXPECT_EQ(store.read_counts(join("밖"), group, "1").status, 403);
}

TEST_F(MessageTest, SearchPagesNewestFirstAcrossTheRoomsOfTheMember) {
  const auto me = join("검색"), friend_ = join("친구"), stranger = join("남");
  config.send_limit = 1000;
  const auto group = store.create_group("모임", {me, friend_});
  const auto foreign = store.create_group("남의 모임", {stranger});
  const std::string dm = store.open_dm(friend_, {{"targetUserId", me}}).body["roomId"];
  // Every send uses the same friend, the member's DM and group, plus a stranger's group the member
  // is not in. The search should reach exactly the member's rooms.
  send_seq(friend_, "사과 하나");
  send_seq(friend_, "사과 둘", group);
  send_seq(friend_, "사과 셋", dm);
  send_seq(stranger, "사과 비밀", foreign);
  send_seq(friend_, "배 하나");

  // Follows nextCursor, which comes as a string, by parsing it into before. It stops after ten
  // pages or at a null cursor.
  const auto collect = [&](SearchQuery q) {
    std::vector<std::string> out;
    for (int page = 0; page < 10; ++page) {
      const Answer a = store.search(me, q);
      EXPECT_EQ(a.status, 200) << a.body.dump();
      for (const auto& hit : a.body["items"]) out.push_back(hit["content"]);
      if (a.body["nextCursor"].is_null()) break;
      q.before = std::stoll(a.body["nextCursor"].get<std::string>());
    }
    return out;
  };
  // With limit 1, each hit takes its own page, newest first: the DM, then the group, then global.
  // The stranger's group never appears.
  EXPECT_EQ(collect({.q = "사과", .limit = 1, .include_groups = true}),
            (std::vector<std::string>{"사과 셋", "사과 둘", "사과 하나"}));
  // Without include_groups, the group hit is left out.
  EXPECT_EQ(collect({.q = "사과", .limit = 2}), (std::vector<std::string>{"사과 셋", "사과 하나"}));
  // The query is trimmed of spaces, and room_key limits the search to the group.
  EXPECT_EQ(collect({.q = " 사과 ", .limit = 5, .room_key = group}),
            (std::vector<std::string>{"사과 둘"}));
  // Searching a room the member is not in gives 403. A query of one character or of 51 characters
  // is refused as invalid_query.
  EXPECT_EQ(store.search(me, {.q = "사과", .room_key = foreign}).status, 403);
  EXPECT_EQ(store.search(me, {.q = "사"}).body["error"], "invalid_query");
  EXPECT_EQ(store.search(me, {.q = repeat("가", 51)}).body["error"], "invalid_query");
}

}  // namespace
}  // namespace lumora::service
