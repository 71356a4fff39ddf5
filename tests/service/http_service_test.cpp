// The running service over loopback: login flow, sends, paging, media URLs, admin controls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "demo_data.hpp"
#include "media_store.hpp"
#include "service_process.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::HttpResult;
using testing_support::ServiceProcess;

// Shares one service process across every TEST_F in this suite, so members, rooms, clock advances
// and config changes made by one test are still in place for later ones. Tests that change config
// set it back before they return.
class HttpTest : public ::testing::Test {
 protected:
  // The process starts once before the suite's first test and is deleted after its last, so svc is
  // null outside that span.
  static void SetUpTestSuite() { svc = new ServiceProcess(); }
  static void TearDownTestSuite() {
    delete svc;
    svc = nullptr;
  }
  static ServiceProcess* svc;
};
ServiceProcess* HttpTest::svc = nullptr;

TEST_F(HttpTest, HealthAndRefusalsOfUnknownOrMalformedInput) {
  EXPECT_EQ(svc->request("GET", "/healthz").status, 200);
  const auto me = svc->sign_in("입력검사");
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* code;
  };
  // Each row goes to the path with /api put in front. Every row except the 401 row carries the
  // member's bearer token, so one loop checks both the auth gate and input validation.
  const Case cases[] = {
      {"GET", "/chat/rooms", "", 401, "unauthorized"},
      {"POST", "/chat/messages", "{not json", 400, "invalid_json"},
      {"GET", "/chat/messages?limit=abc", "", 400, "invalid_limit"},
      {"GET", "/chat/messages?before=-3", "", 400, "invalid_before"},
      {"GET", "/chat/nowhere", "", 404, "not_found"},
      {"PUT", "/chat/messages", "", 405, "method_not_allowed"},
      {"POST", "/chat/messages", "[1,2,3]", 400, "invalid_request"},
      {"PATCH", "/chat/last-read", "{\"last_read_seq\": 1.5}", 400, "invalid_last_read_seq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    std::map<std::string, std::string> headers;
    // The token is left off by status alone. A new row that expects 401 must therefore be one that
    // fails only because it has no token.
    if (c.status != 401) headers["Authorization"] = "Bearer " + me.token;
    const HttpResult r = svc->request(c.method, std::string("/api") + c.path, c.body, headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.code);
  }
  // The helper call gets 200, while a raw request with a wrong X-Admin-Token header must get 401,
  // so the admin route checks that header.
  EXPECT_EQ(svc->admin("GET", "/config").status, 200);
  EXPECT_EQ(svc->request("GET", "/admin/config", "", {{"X-Admin-Token", "wrong"}}).status, 401);
  // No release published: the manifest answers "nothing newer", any other file stays missing.
  EXPECT_EQ(svc->request("GET", "/downloads/pc/latest.json").status, 204);
  EXPECT_EQ(svc->request("GET", "/downloads/pc/lumora-chat-9.9.9-linux-x86_64").status, 404);
}

}  // namespace
}  // namespace lumora::service

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::HttpResult;
using testing_support::ServiceProcess;

// Returns the 32 characters that follow the login link marker, or an empty string when the page
// has no link. A shorter tail gives a shorter string, which the size assertions in the callers
// catch.
std::string ticket_in(const std::string& html) {
  const std::string marker = "lumora://login?ticket=";
  const auto at = html.find(marker);
  if (at == std::string::npos) return {};
  return html.substr(at + marker.size(), 32);
}

TEST_F(HttpTest, LoginPageIssuesOneTimeTicketsThatExpire) {
  const HttpResult page = svc->request("GET", "/chat/desktop-login");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.at("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("새 회원으로 시작하기"), std::string::npos);

  // Posts the login form urlencoded with no extra headers, unlike the Origin and Sec-Fetch-Site
  // cases further down.
  const auto create = [&](const std::string& form) {
    return svc->request("POST", "/chat/desktop-login", form, {},
                        "application/x-www-form-urlencoded");
  };
  const HttpResult made = create("nickname=%EB%B8%8C%EB%9D%BC%EC%9A%B0%EC%A0%80");  // 브라우저
  ASSERT_EQ(made.status, 200);
  const std::string ticket = ticket_in(made.body);
  ASSERT_EQ(ticket.size(), 32u) << made.body;
  EXPECT_NE(made.body.find("<code id=\"code\">" + ticket + "</code>"), std::string::npos);

  // The exchange is sent with an empty bearer token, because a signed-out client uses it to turn a
  // page ticket into a desktop JWT.
  const HttpResult ex = svc->api("", "POST", "/auth/desktop/exchange", {{"ticket", ticket}});
  ASSERT_EQ(ex.status, 200);
  const std::string jwt = ex.json()["desktop_jwt"];
  const json session = svc->api(jwt, "GET", "/auth/desktop/session").json();
  EXPECT_EQ(session["eligible"], true);
  EXPECT_EQ(session["profile"]["nickname"], "브라우저");

  // A second exchange of the same ticket must fail with invalid_ticket, which is what makes a
  // ticket one-time.
  const HttpResult reused = svc->api("", "POST", "/auth/desktop/exchange", {{"ticket", ticket}});
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json()["error"], "invalid_ticket");

  // The same nickname signs in as the same member; the page lists members once they exist.
  const HttpResult again = create("nickname=%EB%B8%8C%EB%9D%BC%EC%9A%B0%EC%A0%80");
  const std::string late = ticket_in(again.body);
  // Moves the service clock 300'001 ms, 1 ms past 300 s, after the late ticket was issued. Its
  // exchange must then be refused.
  ASSERT_EQ(svc->admin("POST", "/clock", {{"advance_ms", 300'001}}).status, 200);
  EXPECT_EQ(svc->api("", "POST", "/auth/desktop/exchange", {{"ticket", late}}).json()["error"],
            "invalid_ticket");
  EXPECT_NE(svc->request("GET", "/chat/desktop-login").body.find("브라우저"), std::string::npos);

  // A one-character nickname must produce a page with no login link at all.
  EXPECT_EQ(create("nickname=x").body.find("lumora://"), std::string::npos);  // too short
  // Another site cannot post the form on the member's behalf.
  const std::string form = "nickname=%EB%B8%8C%EB%9D%BC%EC%9A%B0%EC%A0%80";
  const std::string host = svc->base().substr(7);
  // Each header set is tried alone. A foreign Origin, or Sec-Fetch-Site set to cross-site, must
  // each give 403 with no link in the body.
  for (const auto& headers : std::vector<std::map<std::string, std::string>>{
           {{"Origin", "http://evil.example"}}, {{"Sec-Fetch-Site", "cross-site"}}}) {
    const HttpResult r = svc->request("POST", "/chat/desktop-login", form, headers,
                                      "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.find("lumora://"), std::string::npos);
  }
  // A matching Origin together with same-origin must still get a ticket, so the check does not
  // refuse every request that carries these headers.
  EXPECT_FALSE(
      ticket_in(svc->request("POST", "/chat/desktop-login", form,
                             {{"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}},
                             "application/x-www-form-urlencoded")
                    .body)
          .empty());
  // The nickname "<script>x" must come back HTML-escaped and never as raw markup.
  const HttpResult escaped = create("nickname=%3Cscript%3Ex");
  EXPECT_EQ(escaped.body.find("<script>x"), std::string::npos);
  EXPECT_NE(escaped.body.find("&lt;script&gt;x"), std::string::npos);
}

TEST_F(HttpTest, LogoutEndsTheDesktopSessionForEveryCallAndEveryRefreshedToken) {
  // Each call signs in the same nickname, and so the same member, but opens a separate desktop
  // session. That makes `elsewhere` a second session of the member behind `token`.
  const auto sign_in = [&] {
    const HttpResult made =
        svc->request("POST", "/chat/desktop-login", "nickname=%EB%85%B8%EC%9D%84", {},
                     "application/x-www-form-urlencoded");  // 노을
    const HttpResult ex =
        svc->api("", "POST", "/auth/desktop/exchange", {{"ticket", ticket_in(made.body)}});
    return ex.json()["desktop_jwt"].get<std::string>();
  };
  const std::string token = sign_in();
  const std::string elsewhere = sign_in();
  // Refreshing the first token gives `fresh`, which must share that session's fate at logout.
  const HttpResult refreshed = svc->api(token, "POST", "/auth/desktop/refresh");
  ASSERT_EQ(refreshed.status, 200);
  const std::string fresh = refreshed.json()["desktop_jwt"];
  ASSERT_EQ(svc->api(token, "GET", "/chat/rooms").status, 200);

  const HttpResult out = svc->api(token, "POST", "/auth/desktop/logout");
  EXPECT_EQ(out.status, 204);
  EXPECT_TRUE(out.body.empty());
  // Both the original and the refreshed token must be refused on all four authenticated routes,
  // including a second logout.
  for (const auto& dead : {token, fresh}) {
    EXPECT_EQ(svc->api(dead, "GET", "/chat/rooms").status, 401);
    EXPECT_EQ(svc->api(dead, "POST", "/auth/desktop/refresh").status, 401);
    EXPECT_EQ(svc->api(dead, "GET", "/auth/desktop/session").status, 401);
    EXPECT_EQ(svc->api(dead, "POST", "/auth/desktop/logout").status, 401);
  }
  // The member's other session stays usable, so logout ends only the calling session. With no
  // token the route gives 401, and a GET on the logout path gives 404.
  EXPECT_EQ(svc->api(elsewhere, "GET", "/chat/rooms").status, 200);
  EXPECT_EQ(svc->api("", "POST", "/auth/desktop/logout").status, 401);
  EXPECT_EQ(svc->api(elsewhere, "GET", "/auth/desktop/logout").status, 404);
}

TEST_F(HttpTest, SendRefusalsIdempotentResendSoftWarningAndRateLimit) {
  const auto a = svc->sign_in("보내기");
  const auto outsider = svc->sign_in("밖사람");
  // The admin creates the group with only `a` in it, so `outsider` gets not_room_member for it.
  const std::string group =
      svc->admin("POST", "/groups", {{"name", "모임"}, {"members", {a.user_id}}}).json()["roomId"];
  struct Case {
    json body;
    int status;
    const char* code;
  };
  // Every row is sent by the outsider. A 1001-character content, an empty content with no media, a
  // room the sender is not in, and a missing client_msg_id are each refused with their own code.
  const Case cases[] = {
      {{{"client_msg_id", "r1"}, {"content", std::string(1001, 'a')}}, 400, "content_too_long"},
      {{{"client_msg_id", "r2"}, {"content", ""}}, 400, "content_or_media_required"},
      {{{"client_msg_id", "r3"}, {"content", "x"}, {"room_id", group}}, 403, "not_room_member"},
      {{{"content", "x"}}, 400, "invalid_client_msg_id"},
  };
  for (const auto& c : cases) {
    const HttpResult r = svc->api(outsider.token, "POST", "/chat/messages", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.code);
  }
  // Sending the same client_msg_id twice must return the same message id and store one message.
  // The page count of 1 relies on the group being new.
  const json body = {{"client_msg_id", "idem-1"}, {"content", "한 번만 저장"}, {"room_id", group}};
  const json first = svc->api(a.token, "POST", "/chat/messages", body).json();
  const json second = svc->api(a.token, "POST", "/chat/messages", body).json();
  EXPECT_EQ(first["id"], second["id"]);
  const json page = svc->api(a.token, "GET", "/chat/messages?room_id=" + group).json();
  EXPECT_EQ(page["items"].size(), 1u);

  // Installs a soft word and a send_limit of 2 for the warning and rate-limit checks that follow.
  ASSERT_EQ(svc->admin("POST", "/config", {{"soft_words", {"나쁜말"}}, {"send_limit", 2}}).status,
            200);
  // Without force, a soft word gets soft_warn and a hint and no seq. Resending the same
  // client_msg_id with force:true stores it.
  const json warned =
      svc->api(a.token, "POST", "/chat/messages", {{"client_msg_id", "s1"}, {"content", "나쁜말"}})
          .json();
  EXPECT_EQ(warned["soft_warn"], true);
  EXPECT_TRUE(warned["hint"].is_string());
  const json forced = svc->api(a.token, "POST", "/chat/messages",
                               {{"client_msg_id", "s1"}, {"content", "나쁜말"}, {"force", true}})
                          .json();
  EXPECT_TRUE(forced["seq"].is_number_integer());
  svc->api(a.token, "POST", "/chat/messages", {{"client_msg_id", "s2"}, {"content", "둘"}});
  // After the forced s1 and then s2, the third send s3 passes the limit of 2. It must get 429 with
  // a retryAfter of at least 1 second.
  const HttpResult limited =
      svc->api(a.token, "POST", "/chat/messages", {{"client_msg_id", "s3"}, {"content", "셋"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.json()["error"], "chat_rate_limited");
  EXPECT_GE(limited.json()["retryAfter"].get<int>(), 1);
  // Puts back an empty word list and a high send_limit, so later tests in the shared process are
  // not throttled.
  svc->admin("POST", "/config", {{"soft_words", json::array()}, {"send_limit", 1000}});
}

TEST_F(HttpTest, UnreadCapsAt99AndSearchPagesWithBeforeCursors) {
  const auto writer = svc->sign_in("다작가");
  const auto reader = svc->sign_in("늦은독자");
  // Marks read with a seq far above any existing one, so the unread count that follows comes only
  // from the 105 messages posted next.
  svc->api(reader.token, "PATCH", "/chat/last-read", {{"last_read_seq", 100000}});
  // The admin route posts as the writer without a room_id. The reader's first room listing must
  // then show the capped count.
  for (int i = 0; i < 105; ++i) {
    const HttpResult r = svc->admin(
        "POST", "/messages",
        {{"sender_id", writer.user_id}, {"content", "검색어" + std::to_string(i) + " 파도"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  const json unread = svc->api(reader.token, "GET", "/chat/unread").json();
  EXPECT_EQ(unread["unread_count"], 99);
  EXPECT_EQ(unread["unread_capped"], true);
  const json rooms = svc->api(reader.token, "GET", "/chat/rooms").json();
  EXPECT_EQ(rooms["items"][0]["unreadCount"], 99);
  EXPECT_EQ(rooms["items"][0]["unreadCapped"], true);

  std::vector<std::string> seen;
  std::string cursor;
  int pages = 0;
  // Follows nextCursor as the before parameter until it is missing. The 20-page cap keeps a cursor
  // that never ends from looping forever.
  do {
    std::string path = "/chat/search?q=%ED%8C%8C%EB%8F%84&limit=20&include_group_rooms=1";  // 파도
    if (!cursor.empty()) path += "&before=" + cursor;
    const json page = svc->api(reader.token, "GET", path).json();
    for (const auto& hit : page["items"]) seen.push_back(hit["content"]);
    cursor = page["nextCursor"].is_string() ? page["nextCursor"].get<std::string>() : "";
    ++pages;
  } while (!cursor.empty() && pages < 20);
  // 105 hits at limit 20 make five full pages of 20 plus one of 5, so 6 pages. The last page must
  // carry no cursor.
  EXPECT_EQ(pages, 6);
  ASSERT_EQ(seen.size(), 105u);
  // Hits come newest first, from 검색어104 down to 검색어0.
  EXPECT_EQ(seen.front(), "검색어104 파도");
  EXPECT_EQ(seen.back(), "검색어0 파도");
}

}  // namespace
}  // namespace lumora::service

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::HttpResult;
using testing_support::ServiceProcess;

// Replaces the value after the first "key=" up to the next '&' or the end. For example,
// "m?exp=5&sig=X" with sig set to Y gives "m?exp=5&sig=Y". The key must be present, or replace
// throws std::out_of_range.
std::string with_param(std::string url, const std::string& key, const std::string& value) {
  const auto at = url.find(key + "=");
  const auto end = url.find('&', at);
  return url.replace(at, (end == std::string::npos ? url.size() : end) - at, key + "=" + value);
}

TEST_F(HttpTest, UploadSignAndDownloadWithThumbnailsAndRefusals) {
  const auto owner = svc->sign_in("사진가");
  const auto viewer = svc->sign_in("구경꾼");
  // Asks for two slots. The second is never uploaded, so its path stands for one with no file
  // behind it.
  const json slots = svc->api(owner.token, "POST", "/chat/media/upload-url",
                              {{"count", 2}, {"mime", "image/jpeg"}})
                         .json();
  ASSERT_EQ(slots["uploads"].size(), 2u) << slots.dump();
  const std::string put_url = slots["uploads"][0]["signedUrl"];
  const std::string path = slots["uploads"][0]["path"];
  EXPECT_TRUE(MediaStore::valid_path(path));
  const std::string jpeg = make_demo_jpeg(1200, 600, 7);

  // The refusals come before the real upload because the slot answers 409 once it holds a file. A
  // non-image body or a png Content-Type gives 415, and a replaced sig gives 403.
  EXPECT_EQ(svc->request("PUT", put_url, "not an image", {}, "image/jpeg").status, 415);
  EXPECT_EQ(svc->request("PUT", put_url, jpeg, {}, "image/png").status, 415);
  EXPECT_EQ(svc->request("PUT", with_param(put_url, "sig", "AAAA"), jpeg, {}, "image/jpeg").status,
            403);
  ASSERT_EQ(svc->request("PUT", put_url, jpeg, {}, "image/jpeg").status, 200);
  EXPECT_EQ(svc->request("PUT", put_url, jpeg, {}, "image/jpeg").status,
            409);  // one upload per slot

  // Nobody else sees the picture until it is posted in a room they share.
  const std::string never_uploaded = slots["uploads"][1]["path"];
  // Mixes an uploaded path, a never-uploaded path, a traversal path and a number. Only index 0 may
  // get a URL, and urls and thumbUrls stay aligned index by index.
  const json body = {{"paths", {path, never_uploaded, "chat/../../service.db", 5}}};
  const json mine = svc->api(owner.token, "POST", "/chat/media/sign", body).json();
  ASSERT_TRUE(mine["urls"][0].is_string()) << mine.dump();
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(mine["urls"][i].is_null());
    EXPECT_TRUE(mine["thumbUrls"][i].is_null());
  }
  EXPECT_TRUE(svc->api(viewer.token, "POST", "/chat/media/sign", body).json()["urls"][0].is_null());
  // Posting the picture without a room_id is what lets the viewer sign it afterwards.
  const HttpResult sent =
      svc->api(owner.token, "POST", "/chat/messages",
               {{"client_msg_id", "pic-1"},
                {"media", {{{"path", path}, {"width", 1200}, {"height", 600}, {"blur", ""}}}}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  const json signed_ = svc->api(viewer.token, "POST", "/chat/media/sign", body).json();
  ASSERT_TRUE(signed_["urls"][0].is_string());

  const HttpResult full = svc->request("GET", signed_["urls"][0]);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, jpeg);
  const HttpResult thumb = svc->request("GET", signed_["thumbUrls"][0]);
  ASSERT_EQ(thumb.status, 200);
  std::string again;
  int w = 0, h = 0;
  // The test expects w and h of 320 and 160, the same 2:1 ratio as the 1200 by 600 upload.
  ASSERT_TRUE(make_thumbnail(thumb.body, 4096, again, w, h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 160);

  const std::string url = signed_["urls"][0];
  // Tampered so that it always differs: the first character swapped for another one.
  std::string sig = url.substr(url.find("sig=") + 4);
  // Swapping between 'A' and 'B' always changes the first character, whatever it was.
  sig[0] = sig[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(svc->request("GET", with_param(url, "sig", sig)).status, 403);
  // Moving exp far ahead without re-signing must be refused. Adding a variant the signature did
  // not cover must be refused as well.
  EXPECT_EQ(svc->request("GET", with_param(url, "exp", "9999999999")).status, 403);
  EXPECT_EQ(svc->request("GET", url + "&variant=thumb").status, 403);  // the variant is signed too
  // Raw, percent-encoded and encoded-slash traversal forms are all tried. Either 404 or 400 is
  // accepted.
  for (const char* bad : {"/media/chat/../../service.db", "/media/%2e%2e/%2e%2e/etc/passwd",
                          "/media/chat/..%2F..%2Fsecrets.json", "/media/upload/../service.db"}) {
    const HttpResult r = svc->request("GET", bad);
    EXPECT_TRUE(r.status == 404 || r.status == 400) << bad << " " << r.status;
  }
  // After 601 s the untouched URL gets url_expired. That separates expiry from the signature
  // refusals above.
  ASSERT_EQ(svc->admin("POST", "/clock", {{"advance_ms", 601'000}}).status, 200);
  const HttpResult expired = svc->request("GET", url);
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.json()["error"], "url_expired");

  // A count of 6 is refused with 400, while 2 was accepted earlier.
  EXPECT_EQ(svc->api(owner.token, "POST", "/chat/media/upload-url", {{"count", 6}}).status, 400);
  EXPECT_EQ(
      svc->api(owner.token, "POST", "/chat/media/upload-url", {{"count", 1}, {"mime", "image/gif"}})
          .json()["error"],
      "unsupported_mime");
  // The 1000-byte limit is set before the slot is requested. The demo JPEG must exceed it and get
  // 413, and then the 10 MiB limit is restored.
  svc->admin("POST", "/config", {{"max_upload_bytes", 1000}});
  const std::string small_slot =
      svc->api(owner.token, "POST", "/chat/media/upload-url", {{"count", 1}})
          .json()["uploads"][0]["signedUrl"];
  EXPECT_EQ(svc->request("PUT", small_slot, jpeg, {}, "image/jpeg").status, 413);
  svc->admin("POST", "/config", {{"max_upload_bytes", 10 * 1024 * 1024}});
}

TEST_F(HttpTest, InjectedFaultsAnswerTheGivenStatusForNCallsAndDelaysHoldAnswers) {
  const auto me = svc->sign_in("장애");
  // A fault is keyed by the full /api path, while api() takes the path without /api. With count 2,
  // exactly two calls get 503 and the third gets 200.
  ASSERT_EQ(
      svc->admin("POST", "/faults", {{"path", "/api/chat/rooms"}, {"status", 503}, {"count", 2}})
          .status,
      200);
  EXPECT_EQ(svc->api(me.token, "GET", "/chat/rooms").status, 503);
  EXPECT_EQ(svc->api(me.token, "GET", "/chat/rooms").status, 503);
  EXPECT_EQ(svc->api(me.token, "GET", "/chat/rooms").status, 200);
  ASSERT_EQ(
      svc->admin("POST", "/faults", {{"path", "/api/chat/unread"}, {"delay_ms", 400}, {"count", 1}})
          .status,
      200);
  // The 400 ms delay is checked against 380 ms, which leaves 20 ms of slack for timer granularity.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(svc->api(me.token, "GET", "/chat/unread").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(380));
  // A fault with a path but neither status nor delay_ms is refused with 400. The DELETE then
  // clears whatever is left for later tests.
  EXPECT_EQ(svc->admin("POST", "/faults", {{"path", "/x"}}).status, 400);
  svc->admin("DELETE", "/faults");
}

TEST(HttpDataDirTest, DataPersistsSecretsArePrivateShutdownIsCleanAndTheLogHoldsNoTokens) {
  // Uses its own process and data directory instead of the shared one. The pid suffix keeps
  // concurrent runs apart, and remove_all clears a leftover directory with the same name.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("lumora-service-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string data = (dir / "data").string();
  const std::string log = (dir / "log.txt").string();
  std::filesystem::create_directories(dir);
  std::string token, ticket;
  // The updates tree holds a real feed file plus a dotfile that must stay unreachable.
  std::filesystem::create_directories(dir / "updates" / "pc");
  std::ofstream(dir / "updates" / "pc" / "latest.json") << R"({"version":"0.3.19"})";
  std::ofstream(dir / "updates" / ".hidden") << "no";
  {
    ServiceProcess svc({"--data", data, "--no-demo", "--updates", (dir / "updates").string()}, log);
    const HttpResult feed = svc.request("GET", "/downloads/pc/latest.json");
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.json()["version"], "0.3.19");
    // A hidden file, a traversal into the data directory, the directory itself and an encoded
    // traversal to the log must each give 404.
    for (const char* bad : {"/downloads/.hidden", "/downloads/pc/../../data/secrets.json",
                            "/downloads/pc", "/downloads/pc/%2e%2e/%2e%2e/log.txt"}) {
      EXPECT_EQ(svc.request("GET", bad).status, 404) << bad;
    }
    const auto t = svc.admin("POST", "/tickets", {{"nickname", "오래가는"}}).json();
    ticket = t["ticket"];
    token =
        svc.api("", "POST", "/auth/desktop/exchange", {{"ticket", ticket}}).json()["desktop_jwt"];
    ASSERT_EQ(
        svc.api(token, "POST", "/chat/messages", {{"client_msg_id", "p1"}, {"content", "남아요"}})
            .status,
        200);
    // The enclosing block ends this process before the permission checks and the restart below.
    EXPECT_EQ(svc.terminate(), 0);
  }
  // After the first run, the data directory must be 0700 and secrets.json 0600.
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data + "/secrets.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // A new process on the same data accepts the token from the first run and returns the stored
    // message.
    ServiceProcess svc({"--data", data, "--no-demo"});
    const json page = svc.api(token, "GET", "/chat/messages").json();  // same secret, same session
    ASSERT_EQ(page["items"].size(), 1u) << page.dump();
    EXPECT_EQ(page["items"][0]["content"], "남아요");
  }
  // The log must record the request line with its status but hold neither a 20-character prefix of
  // the token nor the ticket.
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("POST /api/chat/messages 200"), std::string::npos) << text;
  EXPECT_EQ(text.find(token.substr(0, 20)), std::string::npos);
  EXPECT_EQ(text.find(ticket), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora::service

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::ServiceProcess;

TEST_F(HttpTest, WrongTypesInEveryEndpointGet4xxNever5xx) {
  const auto me = svc->sign_in("엉뚱한입력");
  const std::string msg =
      svc->api(me.token, "POST", "/chat/messages", {{"client_msg_id", "t"}, {"content", "x"}})
          .json()["id"];
  // The message id fills the report and reactions paths. GET rows carry malformed query strings
  // instead of a body.
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"POST", "/auth/desktop/exchange"},
      {"POST", "/chat/messages"},
      {"PATCH", "/chat/last-read"},
      {"POST", "/chat/media/sign"},
      {"POST", "/chat/media/upload-url"},
      {"POST", "/chat/messages/" + msg + "/report"},
      {"POST", "/chat/dm/open"},
      {"POST", "/chat/dm/hide"},
      {"POST", "/chat/dm/leave"},
      {"POST", "/chat/group/leave"},
      {"POST", "/chat/rooms/mute"},
      {"POST", "/chat/support-contact"},
      {"POST", "/chat/presence"},
      {"GET", "/chat/read-counts?seqs=1,,2&room_id=%00"},
      {"GET", "/chat/messages?room_id=dm:&around=x"},
      {"GET", "/chat/search?q=%FF%FE&before=abc"},
      {"GET", "/chat/mention-suggestions?q=a&room_id=group:99999999999999999999"},
      {"GET", "/chat/messages/" + msg + "/reactions?cursor=-1"},
  };
  // The bodies are JSON null, an array, a string, a number beyond double range and truncated JSON.
  // They also include one object with known fields mistyped, a send with mistyped nested media and
  // mentions, and mixed paths with an oversized count.
  const std::vector<std::string> bodies = {
      "null",
      "[]",
      "\"x\"",
      "1e999",
      "{\"a\":",
      R"({"room_id":{},"roomId":[],"last_read_seq":null,"paths":"x","count":"2","reason":1,
          "state":{},"targetUserId":1,"muted":1,"ticket":1,"content":{},"client_msg_id":"ok",
          "media":{},"mentions":"x","reply_to":[],"category":[],"message":null})",
      R"({"client_msg_id":"ok2","content":"x","media":[{"path":1}],"mentions":[{"userId":{}}]})",
      R"({"paths":[null,{},"chat/x"],"room_id":"group:abc","count":99999999999999999999})"};
  for (const auto& [method, path] : endpoints) {
    for (const auto& body : bodies) {
      const auto r = svc->request(method, "/api" + path, method == "GET" ? "" : body,
                                  {{"Authorization", "Bearer " + me.token}});
      // Any status from 200 up to 499 passes. Only 5xx answers and anything below 200 fail.
      EXPECT_GE(r.status, 200) << method << " " << path << " " << body;
      EXPECT_LT(r.status, 500) << method << " " << path << " " << body << " -> " << r.body;
    }
  }
  // A body beyond any limit is refused before it is read.
  const auto huge = svc->request("POST", "/api/chat/messages", std::string(12 * 1024 * 1024, 'x'),
                                 {{"Authorization", "Bearer " + me.token}});
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(svc->request("GET", "/healthz").status, 200);
}

}  // namespace
}  // namespace lumora::service
