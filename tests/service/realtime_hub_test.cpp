// The channel protocol frame by frame, with a recording connection.
#include "realtime_hub.hpp"

#include "store_fixture.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;

// Each outgoing frame is parsed as JSON and kept in order, and the last close code is stored.
struct RecordingConnection : RealtimeConnection {
  std::vector<json> frames;
  int closed_with = 0;
  void send_text(const std::string& frame) override { frames.push_back(json::parse(frame)); }
  void close(int code, const std::string&) override { closed_with = code; }
};

class HubTest : public testing_support::StoreTest {
 protected:
  // Hands the hub to the store as its event sink. That is why send_seq, remove_group_member and
  // update_member produce frames on the recording connection.
  HubTest() { store.set_events(&hub); }
  // Version "2.0.0" gives array frames; the object-frame test passes "1.0.0".
  std::uint64_t connect(const std::string& vsn = "2.0.0") { return hub.open(conn, vsn); }
  // Builds [join_ref, ref, topic, event, payload] with join_ref and ref both set to `ref`. The
  // private flag defaults to true.
  json join_frame(const std::string& topic, const std::string& token, const std::string& ref,
                  bool priv = true) {
    return json::array({ref,
                        ref,
                        "realtime:" + topic,
                        "phx_join",
                        {{"config", {{"broadcast", {{"self", false}}}, {"private", priv}}},
                         {"access_token", token}}});
  }
  std::string token_for(const std::string& member) {
    return store.realtime_token(member).body["token"];
  }

  RealtimeHub hub{store};
  std::shared_ptr<RecordingConnection> conn = std::make_shared<RecordingConnection>();
};

TEST_F(HubTest, HeartbeatIsAnsweredWithTheSameRef) {
  const auto id = connect();
  // A heartbeat on topic phoenix with ref "9" is answered with phx_reply, a null join_ref and the
  // same ref.
  hub.receive(id, R"([null,"9","phoenix","heartbeat",{}])");
  ASSERT_EQ(conn->frames.size(), 1u);
  EXPECT_EQ(conn->frames[0],
            json::parse(R"([null,"9","phoenix","phx_reply",{"status":"ok","response":{}}])"));
}

TEST_F(HubTest, JoinRepliesOkOnlyForPrivateRoomsTheMemberBelongsTo) {
  const auto me = join("나"), other = join("남");
  const auto mine = store.create_group("내 방", {me});
  const auto theirs = store.create_group("남의 방", {other});
  const auto id = connect();
  struct Case {
    json frame;
    bool ok;
  };
  // Joins of global and the member's own group pass. Refused are another member's group, a
  // non-private join, a forged token, a desktop JWT used in place of a realtime token, and a topic
  // without the realtime: prefix.
  const Case cases[] = {
      {join_frame("chat:global", token_for(me), "1"), true},
      {join_frame("chat:" + mine, token_for(me), "2"), true},
      {join_frame("chat:" + theirs, token_for(me), "3"), false},
      {join_frame("chat:global", token_for(me), "4", false), false},
      {join_frame("chat:global", "forged", "5"), false},
      {join_frame("chat:global", store.exchange_ticket(store.issue_ticket(me)).body["desktop_jwt"],
                  "6"),
       false},
      {join_frame("elsewhere", token_for(me), "7"), false},
  };
  for (const auto& c : cases) {
    conn->frames.clear();
    hub.receive(id, c.frame.dump());
    ASSERT_EQ(conn->frames.size(), 1u) << c.frame.dump();
    const json& reply = conn->frames[0];
    EXPECT_EQ(reply[0], c.frame[0]);
    EXPECT_EQ(reply[1], c.frame[1]);
    EXPECT_EQ(reply[2], c.frame[2]);
    EXPECT_EQ(reply[3], "phx_reply");
    EXPECT_EQ(reply[4]["status"], c.ok ? "ok" : "error") << c.frame.dump();
    EXPECT_TRUE(reply[4]["response"].is_object());
    if (!c.ok) {
      EXPECT_EQ(reply[4]["response"]["reason"].get<std::string>().rfind("Unauthorized", 0), 0u);
    }
  }
}

TEST_F(HubTest, BroadcastsReachJoinedChannelsOnlyAndStopAfterLeave) {
  const auto me = join("나"), writer = join("작가");
  const auto group = store.create_group("모임", {me, writer});
  const auto id = connect();
  hub.receive(id, join_frame("chat:global", token_for(me), "1").dump());
  conn->frames.clear();
  // The group message sends nothing because only the global channel is joined.
  send_seq(writer, "그룹 글", group);  // not joined: nothing arrives
  EXPECT_TRUE(conn->frames.empty());
  const std::int64_t seq = send_seq(writer, "전체 글");
  ASSERT_EQ(conn->frames.size(), 1u);
  const json& b = conn->frames[0];
  EXPECT_TRUE(b[0].is_null());
  EXPECT_EQ(b[2], "realtime:chat:global");
  EXPECT_EQ(b[3], "broadcast");
  EXPECT_EQ(b[4]["type"], "broadcast");
  EXPECT_EQ(b[4]["event"], "new_message");
  EXPECT_EQ(b[4]["payload"]["seq"], seq);

  // Leaving with join_ref "1" stops later broadcasts on that channel.
  hub.receive(id, R"(["1","8","realtime:chat:global","phx_leave",{}])");
  conn->frames.clear();
  send_seq(writer, "떠난 뒤");
  EXPECT_TRUE(conn->frames.empty());
}

TEST_F(HubTest, ObjectFramesAreAnsweredAsObjects) {
  const auto me = join("나");
  // Version "1.0.0" makes the hub read and answer object frames.
  const auto id = connect("1.0.0");
  json frame = {{"topic", "realtime:chat:global"},
                {"event", "phx_join"},
                {"ref", "3"},
                {"join_ref", "3"},
                {"payload", {{"config", {{"private", true}}}, {"access_token", token_for(me)}}}};
  hub.receive(id, frame.dump());
  ASSERT_EQ(conn->frames.size(), 1u);
  EXPECT_EQ(conn->frames[0]["event"], "phx_reply");
  EXPECT_EQ(conn->frames[0]["ref"], "3");
  EXPECT_EQ(conn->frames[0]["payload"]["status"], "ok");
}

TEST_F(HubTest, LosingTheRoomOrSwitchingToAForeignTokenClosesTheChannel) {
  const auto me = join("나"), other = join("남");
  const auto group = store.create_group("모임", {me});
  const auto id = connect();
  hub.receive(id, join_frame("chat:" + group, token_for(me), "4").dump());
  hub.receive(id, join_frame("chat:global", token_for(me), "5").dump());
  conn->frames.clear();
  // Removing the member closes only the group channel, whose join_ref is "4". The global channel
  // stays joined.
  store.remove_group_member(group, me);
  ASSERT_EQ(conn->frames.size(), 1u);
  EXPECT_EQ(conn->frames[0][3], "phx_close");
  EXPECT_EQ(conn->frames[0][0], "4");

  conn->frames.clear();
  // An access_token event from the same member sends nothing. The same event with another member's
  // token closes the channel.
  hub.receive(
      id, json::array(
              {"5", "6", "realtime:chat:global", "access_token", {{"access_token", token_for(me)}}})
              .dump());
  EXPECT_TRUE(conn->frames.empty());  // a fresh token of the same member keeps the channel
  hub.receive(
      id,
      json::array(
          {"5", "7", "realtime:chat:global", "access_token", {{"access_token", token_for(other)}}})
          .dump());
  ASSERT_EQ(conn->frames.size(), 1u);
  EXPECT_EQ(conn->frames[0][3], "phx_close");
}

TEST_F(HubTest, GarbageIsIgnoredAndDropAllClosesSockets) {
  const auto id = connect();
  // An empty frame, truncated JSON, a two-element array, a bare number and a non-string topic are
  // all ignored without a reply.
  for (const char* junk : {"", "{", "[1,2]", "42", R"([null,"1",5,"x",{}])"}) hub.receive(id, junk);
  EXPECT_TRUE(conn->frames.empty());
  // drop_all closes every socket with code 1001 and leaves no connections.
  hub.drop_all();
  EXPECT_EQ(conn->closed_with, 1001);
  EXPECT_EQ(hub.connection_count(), 0u);
}

}  // namespace
}  // namespace lumora::service

namespace lumora::service {
namespace {

TEST_F(HubTest, ChannelsCloseWhenTheirTokenExpiresUnlessItWasRenewed) {
  const auto me = join("나");
  // With a 60 s lifetime, the frames from the 30 s sweep are discarded. At 61 s the sweep must
  // send a system frame and then phx_close.
  config.realtime_ttl_s = 60;
  const auto id = connect();
  hub.receive(id, join_frame("chat:global", token_for(me), "1").dump());
  clock.advance(30'000);
  hub.sweep();
  conn->frames.clear();
  clock.advance(31'000);
  hub.sweep();
  ASSERT_EQ(conn->frames.size(), 2u);
  EXPECT_EQ(conn->frames[0][3], "system");
  EXPECT_EQ(conn->frames[1][3], "phx_close");
  conn->frames.clear();
  send_seq(me, "닫힌 뒤");
  EXPECT_TRUE(conn->frames.empty());

  // The rejoin happens at 61 s on the test clock. The renewal at 111 s carries the channel past
  // 121 s, when the old token would have expired, to the sweep at 161 s.
  hub.receive(id, join_frame("chat:global", token_for(me), "2").dump());
  clock.advance(50'000);
  hub.receive(
      id, nlohmann::json::array(
              {"2", "3", "realtime:chat:global", "access_token", {{"access_token", token_for(me)}}})
              .dump());
  clock.advance(50'000);
  conn->frames.clear();
  hub.sweep();
  EXPECT_TRUE(conn->frames.empty());  // renewed at 50 s, good until 110 s
}

TEST_F(HubTest, HostileFramesAreDroppedAndTheSocketStaysUsable) {
  // 64000 nested brackets in join_ref or payload, an object ref, a numeric topic, a missing
  // payload, an empty or 300-character topic, 70 KiB of leading spaces and plain text must each be
  // dropped without a reply.
  const std::string deep = std::string(64000, '[') + std::string(64000, ']');
  const std::string frames[] = {
      "[" + deep + R"(,"1","phoenix","heartbeat",{}])",
      R"([null,"1","phoenix","heartbeat",)" + deep + "]",
      R"({"topic":"phoenix","event":"heartbeat","ref":{"nested":[1]}})",
      R"([null,"1",7,"heartbeat",{}])",
      R"([null,"1","phoenix","heartbeat"])",
      R"([null,"1","","heartbeat",{}])",
      "[null,\"1\",\"" + std::string(300, 't') + "\",\"phx_join\",{}]",
      std::string(70 * 1024, ' ') + R"([null,"1","phoenix","heartbeat",{}])",
      "not json",
  };
  const auto id = connect();
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.substr(0, 60));
    conn->frames.clear();
    hub.receive(id, frame);
    EXPECT_TRUE(conn->frames.empty());
  }
  // Mistyped join fields are a refused join, not a crash.
  conn->frames.clear();
  // A join whose config is an array and whose token is a number must get an error reply. A
  // heartbeat after it still gets ok on the same socket.
  hub.receive(id, R"([null,"2","realtime:chat:global","phx_join",{"config":[],"access_token":5}])");
  ASSERT_EQ(conn->frames.size(), 1u);
  EXPECT_EQ(conn->frames[0][4]["status"], "error");
  conn->frames.clear();
  hub.receive(id, R"([null,"3","phoenix","heartbeat",{}])");
  ASSERT_EQ(conn->frames.size(), 1u);
  EXPECT_EQ(conn->frames[0][4]["status"], "ok");
}

TEST_F(HubTest, SuspendingAMemberClosesTheirChannelsAtOnce) {
  const auto me = join("정지될"), other = join("남는");
  const auto mine = connect();
  auto other_conn = std::make_shared<RecordingConnection>();
  const auto theirs = hub.open(other_conn, "2.0.0");
  hub.receive(mine, join_frame("chat:global", token_for(me), "1").dump());
  hub.receive(theirs, join_frame("chat:global", token_for(other), "1").dump());
  conn->frames.clear();
  other_conn->frames.clear();
  // Deactivating the member must close their channel at once while the other connection stays
  // silent. Later broadcasts then reach only the other member.
  ASSERT_TRUE(store.update_member(me, {{"active", false}}).is_ok());
  ASSERT_EQ(conn->frames.size(), 1u);
  EXPECT_EQ(conn->frames[0][3], "phx_close");
  EXPECT_TRUE(other_conn->frames.empty());
  conn->frames.clear();
  send_seq(other, "계속 이야기해요");
  EXPECT_TRUE(conn->frames.empty());  // no broadcast reaches the suspended member
  EXPECT_EQ(other_conn->frames.size(), 1u);
}

}  // namespace
}  // namespace lumora::service
