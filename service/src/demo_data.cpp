/*
 * Builds a demo community in an empty database: ten members, a long open-chat history, two groups
 * and three direct chats, with generated pictures and one built-in video clip. seed_demo_data
 * moves the store's clock five days back and advances it between messages, so each message gets
 * its own timestamp; the saved offset is put back at the end. Messages go through
 * ChatStore::send_message, while likes, read positions and the weekly badge are written straight
 * into the database. make_demo_jpeg supplies the pictures, encoded with gdk-pixbuf.
 */
#include "demo_data.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>

#include "demo_media.hpp"

namespace lumora::service {

using nlohmann::json;

// Fills an RGB pixbuf without alpha at 8 bits per channel, so each pixel is 3 bytes. Returns an
// empty string if JPEG encoding fails.
std::string make_demo_jpeg(int width, int height, unsigned seed) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  // Base colour from the seed: seed 20 gives red 60, green 204 and blue 158. Red then rises by
  // less than 120 from left to right, green by less than 120 from top to bottom, and blue by less
  // than 60 along the diagonal, each wrapping at 256.
  const unsigned r0 = (seed * 67) % 256, g0 = (seed * 151) % 256, b0 = (seed * 29 + 90) % 256;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are addressed by rowstride, which may be wider than width * 3 because of row padding.
      guchar* p = px + y * stride + x * 3;
      p[0] = static_cast<guchar>((r0 + x * 120 / width) % 256);
      p[1] = static_cast<guchar>((g0 + y * 120 / height) % 256);
      p[2] = static_cast<guchar>((b0 + (x + y) * 60 / (width + height)) % 256);
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  std::string out;
  // The trailing arguments are option key/value pairs ended by nullptr. The buffer is allocated by
  // gdk-pixbuf and released with g_free.
  if (gdk_pixbuf_save_to_buffer(pb, &buf, &len, "jpeg", nullptr, "quality", "85", nullptr)) {
    out.assign(buf, len);
    g_free(buf);
  }
  g_object_unref(pb);
  return out;
}

bool seed_demo_data(ChatStore& store, MediaStore& media) {
  {
    // Any member flagged demo means seeding already ran. The statement sits in its own block so
    // that it goes out of scope before the writes below.
    auto st = store.db().prepare("SELECT 1 FROM members WHERE demo = 1 LIMIT 1");
    if (st.step()) return false;
  }
  Clock& clock = store.clock();
  // The offset is put back at the end, so only the seeded rows carry past timestamps. span is
  // 432,000,000 ms.
  const std::int64_t saved_offset = clock.offset();
  const std::int64_t span = 5LL * 24 * 3600 * 1000;
  // The history is written as if over the last five days.
  clock.advance(-span);

  const std::array<const char*, 8> names = {"하늘바라기", "달빛산책", "코딩하는곰", "봄날의햇살",
                                            "민트초코",   "별헤는밤", "바다거북",   "새벽감성"};
  std::vector<std::string> ids;
  // ids holds only these eight members. The two members created next never send, react, read or
  // join a room.
  for (const char* n : names) ids.push_back(store.create_member(n, true, true, {}, true));
  store.create_member("", false, true, {}, true);          // signed up, no nickname yet
  store.create_member("휴면회원", true, false, {}, true);  // account switched off
  // ids[2] gets the weekly badge.
  store.db()
      .prepare("UPDATE members SET weekly_badge = '이번 주 수다왕' WHERE id = ?")
      .bind(1, ids[2])
      .run();

  const std::array<const char*, 24> lines = {
      "다들 좋은 아침이에요!",
      "오늘 날씨 진짜 좋네요 #산책",
      "점심 뭐 드셨어요?",
      "이번 주말에 #등산 가실 분 계신가요?",
      "새로 나온 앨범 들어보셨어요? https://example.com/album",
      "저는 오늘 #코딩 하다가 하루가 다 갔어요",
      "ㅋㅋㅋ 공감합니다",
      "퇴근하고 싶다…",
      "커피 한 잔 하면서 쉬는 중이에요 ☕",
      "다들 감기 조심하세요!",
      "#맛집 추천 받아요. 강남 쪽이요",
      "이 링크 참고하세요 https://example.org/guide",
      "오늘 하루도 수고 많으셨어요",
      "비 온다는데 우산 챙기세요",
      "영화 추천해 주세요 #영화",
      "와 벌써 금요일이네요",
      "운동 다녀왔어요 💪",
      "내일 회의 자료 준비 끝!",
      "고양이 사진 보고 힐링 중",
      "이번 달 목표는 책 두 권 읽기 #독서",
      "좋은 밤 되세요 🌙",
      "혹시 이 노래 제목 아시는 분?",
      "주말 계획 있으세요?",
      "새해 계획 세우셨나요?"};

  // A message without a room carries no room_id, which is how the open-chat history below is sent.
  // Every seeded message passes true as send_message's last argument.
  const auto send = [&](const std::string& sender, const std::optional<std::string>& room,
                        const std::string& content, json extra = json::object()) {
    extra["content"] = content;
    if (room) extra["room_id"] = *room;
    return store.send_message(sender, extra, true);
  };
  const auto step = [&](std::int64_t ms) { clock.advance(ms); };

  // One short clip, shared in the open chat, a group and a DM: the same file under three
  // messages, each with its still.
  json clip = json::array();
  {
    // The clip and its poster are stored as uploads of ids[1]. If either fails, clip stays empty
    // and every with_clip() message below carries only its text.
    const auto video =
        media.store_webm(ids[1], std::string(demo_clip_webm()), kDemoClipWidth, kDemoClipHeight);
    const auto poster = media.store_jpeg(ids[1], std::string(demo_clip_poster_jpeg()));
    if (video && poster) {
      clip.push_back({{"type", "video"},
                      {"path", *video},
                      {"poster_path", *poster},
                      {"width", kDemoClipWidth},
                      {"height", kDemoClipHeight},
                      {"duration", kDemoClipSeconds},
                      {"blur", ""}});
    }
  }
  // Gives an empty object when there is no clip, so callers can pass it as extra either way.
  const auto with_clip = [&] { return clip.empty() ? json::object() : json{{"media", clip}}; };

  // Sent before the first step, so it is the oldest message, five days back.
  send(kSystemSenderId, std::nullopt,
       "루모라 채팅에 오신 것을 환영해요! 서로 배려하는 대화 부탁드려요.");
  std::vector<json> sent;
  // 432,000,000 / 340 = 1,270,588 ms, about 21 minutes. The 300 steps use about 381 million ms and
  // the group and DM steps below add about 9.5 million, so the clock stays in the past until it is
  // restored.
  const std::int64_t per = span / 340;
  for (int i = 0; i < 300; ++i) {
    step(per);
    // Spreads senders over the eight ids: i = 7 gives (35 + 1) % 8 = 4.
    const std::string& who = ids[(i * 5 + i / 7) % ids.size()];
    json extra = json::object();
    std::string text = lines[(i * 7) % lines.size()];
    // Messages at i = 5, 28, 51, ... mention ids[(i + 3) % 8]; i = 5 mentions ids[0].
    if (i % 23 == 5) {
      const std::string& target = ids[(i + 3) % ids.size()];
      const auto m = store.member(target);
      text = "@" + m->nickname + " " + text;
      extra["mentions"] = json::array({{{"userId", target}, {"nickname", m->nickname}}});
    }
    // Messages at i = 9, 26, 43, ... reply to the second-to-last stored message. With only one
    // stored, sent.size() - 2 wraps to a huge unsigned value, the test fails and index 0 is used.
    if (i % 17 == 9 && !sent.empty()) {
      const json& to = sent[sent.size() - 2 < sent.size() ? sent.size() - 2 : 0];
      extra["reply_to"] = {{"seq", to["seq"]},
                           {"sender_id", to["sender_id"]},
                           {"sender_nickname", to["sender_nickname"]},
                           {"excerpt", to["content"]},
                           {"has_media", !to["media"].empty()},
                           {"media_kind", to["media"].empty() ? json(nullptr) : json("image")}};
    }
    // Messages at i = 20, 61, 102, 143, 184, 225 and 266 carry a picture seeded by i. The odd ones
    // (61, 143, 225) have no text.
    if (i % 41 == 20) {
      const auto path = media.store_jpeg(who, make_demo_jpeg(960, 720, static_cast<unsigned>(i)));
      if (path)
        extra["media"] =
            json::array({{{"path", *path}, {"width", 960}, {"height", 720}, {"blur", ""}}});
      text = i % 2 ? "" : "오늘 찍은 사진이에요";
    }
    // Replaces extra as a whole, dropping any mention or reply set above.
    if (i == 290 && !clip.empty()) {
      extra = with_clip();
      text = "짧은 영상 하나 공유해요";
    }
    const Answer a = send(who, std::nullopt, text, extra);
    // Failed sends are skipped, so replies only ever point at stored messages.
    if (!a.is_ok()) continue;
    sent.push_back(a.body);
    // A few likes on some messages.
    for (std::size_t r = 0; r < static_cast<std::size_t>(i % 4 == 0 ? (i / 4) % 4 : 0); ++r) {
      store.db()
          .prepare(
              "INSERT OR IGNORE INTO reactions (message_id, member_id, created_at) VALUES (?, ?, "
              "?)")
          .bind(1, a.body["id"].get<std::string>())
          .bind(2, ids[(r + static_cast<std::size_t>(i)) % ids.size()])
          .bind(3, clock.now_ms())
          .run();
    }
  }
  // Most members have read most of the open chat; the first member is a little behind.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Member 0 is at 301 and each following member is 12 lower, down to 217 for member 7. The
    // upsert overwrites any earlier position in room 1.
    const std::int64_t pos = 301 - static_cast<std::int64_t>(i) * 12;
    store.db()
        .prepare(
            "INSERT INTO read_positions (member_id, room_id, last_read_seq) VALUES (?, 1, ?) "
            "ON CONFLICT (member_id, room_id) DO UPDATE SET last_read_seq = excluded.last_read_seq")
        .bind(1, ids[i])
        .bind(2, pos)
        .run();
  }

  const std::string hiking = store.create_group("주말 등산 모임", {ids[0], ids[1], ids[3], ids[6]});
  // The study group is created with an empty name.
  const std::string study = store.create_group("", {ids[0], ids[2], ids[4]});
  const std::array<std::pair<int, const char*>, 6> hike_talk = {
      {{1, "이번 주 토요일 북한산 어떠세요?"},
       {0, "좋아요! 몇 시에 만날까요?"},
       {3, "아침 8시 구파발역 어때요"},
       {6, "저도 갈게요 🙌"},
       {1, "그럼 8시에 봬요"},
       {0, "간식은 제가 챙길게요"}}};
  for (const auto& [who, text] : hike_talk) {
    // Group messages are ten minutes apart.
    step(600000);
    send(ids[static_cast<std::size_t>(who)], hiking, text);
  }
  step(600000);
  send(ids[1], hiking, "지난번 산행 영상이에요", with_clip());
  // Eight study posts five minutes apart, with senders rotating through ids[0], ids[2] and ids[4].
  for (int i = 0; i < 8; ++i) {
    step(300000);
    send(ids[static_cast<std::size_t>(std::array{0, 2, 4}[i % 3])], study,
         std::string("스터디 ") + std::to_string(i + 1) + "주차 자료 올렸어요 #스터디");
  }

  // Opens a DM from ids[a] to ids[b] and returns its roomId, or an empty string when the answer
  // has none.
  const auto dm = [&](std::size_t a, std::size_t b) {
    const Answer opened = store.open_dm(ids[a], {{"targetUserId", ids[b]}});
    return opened.body.value("roomId", std::string());
  };
  const std::string dm1 = dm(0, 1), dm2 = dm(0, 2), dm3 = dm(3, 4);
  const std::array<std::tuple<std::string, std::size_t, const char*>, 7> dm_talk = {{
      {dm1, 1, "안녕하세요! 주말 등산 같이 가요"},
      {dm1, 0, "네 좋아요 😊"},
      {dm1, 1, "그럼 토요일에 봬요"},
      {dm2, 2, "스터디 자료 확인 부탁드려요"},
      {dm2, 0, "확인했어요. 고마워요!"},
      {dm3, 3, "저번에 말한 책 제목이 뭐였죠?"},
      {dm3, 4, "'작은 습관의 힘'이에요"},
  }};
  for (const auto& [room, who, text] : dm_talk) {
    step(400000);
    send(ids[who], room, text);
    // After the third dm1 line, ids[1] sends the clip there a minute later with no text.
    if (room == dm1 && text == std::string("그럼 토요일에 봬요")) {
      step(60000);
      send(ids[1], dm1, "", with_clip());
    }
  }
  clock.set_offset(saved_offset);
  return true;
}

}  // namespace lumora::service
