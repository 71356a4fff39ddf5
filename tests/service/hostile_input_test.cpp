// What a stranger or a hostile member sends, against the real service over loopback: each input
// gets its coded refusal, the service keeps answering /healthz meanwhile and after, its memory
// stays bounded, and nothing is stored.
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "demo_data.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::HttpResult;
using testing_support::Raw;
using testing_support::ServiceProcess;
using Clock = std::chrono::steady_clock;

// Builds depth opening brackets followed by as many closing ones, so depth 3 gives "[[[]]]": valid
// JSON that is only deep, 2 * depth bytes long.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Polls /healthz from a thread of its own while a hostile request is in flight.
class HealthProbe {
 public:
  // The thread starts in the constructor body, after url_ and running_ are set, so run() sees
  // both; the probe polls from construction until stop().
  explicit HealthProbe(std::string url) : url_(std::move(url)) {
    thread_ = std::thread([this] { run(); });
  }
  // Stopping in the destructor joins the thread even when a failed assertion leaves the scope
  // early.
  ~HealthProbe() { stop(); }
  // A second call only stores false again, since a joined thread is no longer joinable, so the
  // destructor after an explicit stop() does nothing more.
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // answered_, failed_ and slowest_ are plain fields written by the polling thread; read them only
  // after stop(), whose join orders those writes before the read.
  int answered() const { return answered_; }
  int failed() const { return failed_; }
  std::chrono::milliseconds slowest() const { return slowest_; }

 private:
  // Gives the thread its own GMainContext as thread default, so the session's blocking sends run
  // their I/O there and not in the test thread's context.
  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    // Each request gives up after 5 seconds, so a stalled service shows as failures rather than as
    // a probe that never returns.
    SoupSession* session = soup_session_new_with_options("timeout", 5, nullptr);
    while (running_) {
      SoupMessage* msg = soup_message_new("GET", url_.c_str());
      const auto t0 = Clock::now();
      GBytes* body = soup_session_send_and_read(session, msg, nullptr, nullptr);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
      // A poll counts as answered only with a body and status 200; a transport error (null body)
      // or any other status counts as failed, and only answered polls feed slowest_.
      if (body && soup_message_get_status(msg) == 200) {
        ++answered_;
        slowest_ = std::max(slowest_, took);
      } else {
        ++failed_;
      }
      if (body) g_bytes_unref(body);
      g_object_unref(msg);
      // Pauses 20 ms between polls so the probe samples the service without flooding it; running_
      // is checked only between polls, so stop() may wait for one request in flight.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Teardown runs in reverse order: the session first, then the context is popped and released.
    g_object_unref(session);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string url_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  int answered_ = 0, failed_ = 0;
  std::chrono::milliseconds slowest_{0};
};

// Opens a realtime socket, sends the frames, and answers the text frames received until want
// of them arrived or two seconds passed.
std::vector<json> realtime_exchange(const std::string& base, const std::vector<std::string>& frames,
                                    std::size_t want) {
  // Same private-context setup as HealthProbe::run, so the async connect and message callbacks are
  // dispatched only when this function iterates ctx.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  SoupSession* session = soup_session_new();
  const std::string url = "ws" + base.substr(4) + "/realtime/v1/websocket?apikey=k&vsn=2.0.0";
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  // State lives on this stack frame and is handed to both callbacks by pointer; it stays valid
  // because the function does not return until the connection is released.
  struct State {
    SoupWebsocketConnection* ws = nullptr;
    bool failed = false;
    std::vector<json> got;
  } state;
  // The callback is a captureless lambda, converted with unary plus to a plain function pointer,
  // as the C callback slot requires.
  soup_session_websocket_connect_async(
      session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer user) {
        auto* st = static_cast<State*>(user);
        // A failed handshake yields null, which sets failed so the wait loop below ends early.
        st->ws = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
        st->failed = st->ws == nullptr;
      },
      &state);
  // One two-second deadline covers both the handshake and the wait for replies, not two seconds
  // each.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!state.ws && !state.failed && Clock::now() < deadline) g_main_context_iteration(ctx, TRUE);
  if (state.ws) {
    // Zero lifts libsoup's cap on incoming frame size, so a large reply from the service is not
    // cut off by the client itself.
    g_object_set(state.ws, "max-incoming-payload-size", static_cast<guint64>(0), nullptr);
    g_signal_connect(
        state.ws, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* message, gpointer user) {
          gsize len = 0;
          const auto* p = static_cast<const char*>(g_bytes_get_data(message, &len));
          // Parsing without exceptions turns a frame that is not JSON into a discarded value in
          // got, instead of throwing out of the signal handler.
          static_cast<State*>(user)->got.push_back(
              json::parse(std::string(p ? p : "", len), nullptr, false));
        }),
        &state);
    // Frames go out in order. The hostile one is followed by a heartbeat whose answer shows that
    // the socket still works.
    for (const auto& frame : frames) soup_websocket_connection_send_text(state.ws, frame.c_str());
    // Stops once want replies have arrived, the deadline has passed, or the socket has left the
    // open state, as when the service closes it over a frame.
    while (state.got.size() < want && Clock::now() < deadline &&
           soup_websocket_connection_get_state(state.ws) == SOUP_WEBSOCKET_STATE_OPEN) {
      // A non-blocking iteration with a 5 ms sleep when idle keeps the deadline checked; a
      // blocking iteration could wait forever if nothing arrives.
      if (!g_main_context_iteration(ctx, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    g_object_unref(state.ws);
  }
  g_object_unref(msg);
  g_object_unref(session);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return state.got;
}

// One service process serves all four TEST_F tests, so data written by one test stays for the
// next. Checks therefore compare against a snapshot taken within the same test.
class HostileInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc = new ServiceProcess();
    // Many sends in a row: the send rate limit is not what these rows are about.
    svc->admin("POST", "/config", {{"send_limit", 10000}});
  }
  static void TearDownTestSuite() {
    delete svc;
    svc = nullptr;
  }
  static ServiceProcess* svc;

  // What the service holds, as far as the rows below could change it.
  static std::string stored_state(const std::string& token) {
    // Counts only the first page of at most 100 messages, so a change beyond that page would not
    // show in the comparison.
    const json page = svc->api(token, "GET", "/chat/messages?limit=100").json();
    const json members = svc->admin("GET", "/members").json();
    return std::to_string(page["items"].size()) + " messages, " +
           std::to_string(members["items"].size()) + " members";
  }

  // Asks for one upload slot, PUTs the bytes to its signed URL and returns the slot's storage path
  // whatever the PUT answered; pass put to see that answer.
  static std::string upload_picture(const std::string& token, const std::string& jpeg,
                                    HttpResult* put = nullptr) {
    const json slots = svc->api(token, "POST", "/chat/media/upload-url", {{"count", 1}}).json();
    const std::string url = slots["uploads"][0]["signedUrl"];
    const HttpResult r = svc->request("PUT", url, jpeg, {}, "image/jpeg");
    if (put) *put = r;
    return slots["uploads"][0]["path"];
  }
};
// Stays null outside SetUpTestSuite and TearDownTestSuite.
ServiceProcess* HostileInputTest::svc = nullptr;

TEST_F(HostileInputTest, EachHostileInputIsRefusedWhileTheServiceStaysHealthyAndStoresNothing) {
  const auto me = svc->sign_in("공격자");
  const std::string auth = "Bearer " + me.token;
  const std::string real_path = upload_picture(me.token, make_demo_jpeg(64, 32, 1));
  std::string bomb = make_demo_jpeg(64, 32, 2);
  // Searching from offset 2 skips the start-of-image marker. In the JPEG frame header that follows
  // this marker, the two bytes at sof+5 hold the height and those at sof+7 hold the width,
  // big-endian.
  const auto sof = bomb.find("\xFF\xC0", 2);
  ASSERT_NE(sof, std::string::npos);
  // 20000 >> 8 is 78 and 20000 & 0xFF is 32, and 78 * 256 + 32 = 20000, so both dimensions read as
  // 20000 while the file itself stays a small 64 x 32 picture.
  bomb[sof + 5] = bomb[sof + 7] = static_cast<char>(20000 >> 8);  // claims 20000 x 20000
  bomb[sof + 6] = bomb[sof + 8] = static_cast<char>(20000 & 0xFF);
  std::string bomb_path;

  struct Row {
    const char* name;
    std::function<HttpResult()> send;
    int status;
    const char* code;
  };
  // Sends a raw body with this member's bearer token under the /api prefix, bypassing the JSON
  // helpers so malformed or huge bodies go out as they are.
  const auto post = [&](const char* path, const std::string& body) {
    return svc->request("POST", std::string("/api") + path, body, {{"Authorization", auth}});
  };
  const auto message = [&](json extra) {
    // The steady clock's tick count gives each message call its own client_msg_id.
    extra["client_msg_id"] = "hostile-" + std::to_string(Clock::now().time_since_epoch().count());
    return post("/chat/messages", extra.dump());
  };
  const std::vector<Row> rows = {
      {"JSON 64,000 levels deep, no login",
       [&] {
         // Sent without Authorization, so the depth must be refused before any login is involved.
         return svc->request("POST", "/api/auth/desktop/exchange",
                             R"({"ticket":)" + nested(64000) + "}");
       },
       400, "invalid_json"},
      {"realtime frame 32,000 levels deep (as much as a frame may carry)",
       [&] {
         // The hostile frame, then a heartbeat: its answer shows the socket and service alive.
         const auto got =
             realtime_exchange(svc->base(),
                               {"[" + nested(32000) + R"(,"1","phoenix","heartbeat",{}])",
                                R"([null,"2","phoenix","heartbeat",{}])"},
                               1);
         // Only the first reply is checked. If the hostile frame (ref "1") were answered first,
         // got[0] would carry ref "1" and ok would be false. The result is wrapped as an
         // HttpResult so the row fits the same table.
         const bool ok = got.size() == 1 && got[0][1] == "2" && got[0][4]["status"] == "ok";
         return HttpResult{ok ? 200 : 500, R"({"error":"dropped"})", {}};
       },
       200, "dropped"},
      {"chunked body of 96 MiB to a JSON endpoint",
       [&] {
         // 96 << 20 is 100,663,296 spaces; the expected 413, together with the memory ceiling
         // after the loop, requires refusal without holding the body.
         return svc->request("POST", "/api/chat/messages", std::string(96 << 20, ' '),
                             {{"Authorization", auth}}, "application/json", true);
       },
       413, "body_too_large"},
      {"declared body past the JSON limit",
       [&] { return post("/chat/support-contact", std::string(300 * 1024, ' ')); }, 413,
       "body_too_large"},
      {"picture claiming 20000 x 20000 pixels",
       [&] {
         HttpResult put;
         // The path is kept so that the sign call after the loop can show the refused upload is
         // not served.
         bomb_path = upload_picture(me.token, bomb, &put);
         return put;
       },
       400, "image_too_large"},
      {"foreign Host (DNS rebinding) on the login page",
       [&] {
         // Keeps the service's real port and changes only the host name, so the refusal can rest
         // on the name alone.
         return svc->request(
             "GET", "/chat/desktop-login", "",
             {{"Host", "attacker.example:" + svc->base().substr(svc->base().rfind(':') + 1)}});
       },
       421, "unknown_host"},
      {"foreign Host on the member API",
       [&] {
         return svc->request("GET", "/api/chat/rooms", "",
                             {{"Host", "rebound.example"}, {"Authorization", auth}});
       },
       421, "unknown_host"},
      {"reply_to with a 5 MiB excerpt",
       [&] {
         // 5 << 20 is 5,242,880 characters in one excerpt field.
         return message({{"content", "x"},
                         {"reply_to", {{"seq", 1}, {"excerpt", std::string(5 << 20, 'x')}}}});
       },
       413, "body_too_large"},
      {"reply_to a message that does not exist",
       [&] {
         return message(
             {{"content", "x"},
              {"reply_to", {{"seq", 999999}, {"sender_id", "000000000000000000000000"}}}});
       },
       400, "invalid_reply_to"},
      {"media blur of another type",
       [&] {
         // blur is an object where a string is expected; real_path is a valid upload, so only the
         // blur field is at fault.
         return message({{"media", {{{"path", real_path}, {"blur", {{"a", 1}}}}}}});
       },
       400, "invalid_media"},
      {"media blur far too long",
       [&] {
         // A 4096-character blur string with the same valid path.
         return message({{"media", {{{"path", real_path}, {"blur", std::string(4096, 'b')}}}}});
       },
       400, "invalid_media"},
      {"admin ticket for the system sender's nickname",
       [&] {
         return svc->admin("POST", "/tickets", {{"nickname", "루모라"}});
       },
       400, "invalid_nickname"},
      {"admin ticket with a 100,000-character nickname",
       [&] {
         return svc->admin("POST", "/tickets", {{"nickname", std::string(100000, 'n')}});
       },
       400, "invalid_nickname"},
      {"admin rename to a 100,000-character nickname",
       [&] {
         return svc->admin("PATCH", "/members/" + me.user_id,
                           {{"nickname", std::string(100000, 'n')}});
       },
       400, "invalid_nickname"},
  };

  // The snapshot is taken after the valid upload above, so later comparisons isolate the hostile
  // rows.
  const std::string before = stored_state(me.token);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh probe per row measures only that row's request.
    HealthProbe probe(svc->base() + "/healthz");
    const HttpResult r = row.send();
    // The extra 50 ms keeps the probe polling just after the answer came, catching a stall that
    // starts once the reply is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe.stop();
    // Failure output is cut to 200 characters, so a failing row with a huge body stays readable.
    EXPECT_EQ(r.status, row.status) << r.body.substr(0, 200);
    EXPECT_EQ(r.json()["error"], row.code) << r.body.substr(0, 200);
    // During: the main loop kept answering (a stall of a second or more shows here).
    EXPECT_GT(probe.answered(), 0);
    EXPECT_EQ(probe.failed(), 0);
    EXPECT_LT(probe.slowest(), std::chrono::milliseconds(1000));
    // After: an answer within 100 ms (best of three, the machine is shared).
    auto best = std::chrono::milliseconds(10000);
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      EXPECT_EQ(svc->request("GET", "/healthz").status, 200);
      best =
          std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    }
    EXPECT_LT(best, std::chrono::milliseconds(100));
    // Compares message and member counts after each row, so a row that stored something fails at
    // that row.
    EXPECT_EQ(stored_state(me.token), before);
  }
  // The refused picture never became an object anyone can see.
  const json signed_ =
      svc->api(me.token, "POST", "/chat/media/sign", {{"paths", {bomb_path, real_path}}}).json();
  // urls follow the order of paths: index 0 is the refused picture and index 1 the accepted one,
  // which must still sign.
  EXPECT_TRUE(signed_["urls"][0].is_null());
  EXPECT_TRUE(signed_["urls"][1].is_string());
  // A 96 MiB body was refused without being held: the whole run stays far below it.
  const long peak = svc->peak_rss_mib();
  // A positive peak shows the figure was read at all, so a zero cannot pass the ceiling below.
  EXPECT_GT(peak, 0);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed chunks resident in its quarantine and adds shadow memory: the
  // ceiling holds for the normal build only.
  EXPECT_LT(peak, 512) << "peak resident MiB";
#else
  // 64 MiB is below the 96 MiB body, so the body cannot have been held in full.
  EXPECT_LT(peak, 64) << "peak resident MiB";
#endif
}

TEST_F(HostileInputTest, LoginPageTicketPageAndAdminApiCarryNoCorsHeaders) {
  const auto me = svc->sign_in("교차출처");
  // Counts the allow-origin header: 0 means absent and 1 means present.
  const auto cors = [](const HttpResult& r) {
    return r.headers.count("Access-Control-Allow-Origin");
  };
  EXPECT_EQ(cors(svc->request("GET", "/chat/desktop-login")), 0u);
  // A form post with no Origin header gets the page carrying the ticket link.
  const HttpResult ticket_page =
      svc->request("POST", "/chat/desktop-login", "nickname=%EC%83%88%EB%B0%A9", {},
                   "application/x-www-form-urlencoded");
  EXPECT_NE(ticket_page.body.find("lumora://login?ticket="), std::string::npos);
  EXPECT_EQ(cors(ticket_page), 0u);
  EXPECT_EQ(cors(svc->admin("GET", "/members")), 0u);
  // The member API and media stay open to the browser-mode UI on its own origin.
  EXPECT_EQ(cors(svc->api(me.token, "GET", "/chat/rooms")), 1u);
  // A page elsewhere posting to the login page is refused; the reserved name cannot be taken.
  const HttpResult cross =
      svc->request("POST", "/chat/desktop-login", "nickname=abc",
                   {{"Origin", "http://attacker.example"}}, "application/x-www-form-urlencoded");
  // The same form post with a foreign Origin is refused with 403.
  EXPECT_EQ(cross.status, 403);
  const HttpResult reserved =
      svc->request("POST", "/chat/desktop-login", "nickname=%EB%A3%A8%EB%AA%A8%EB%9D%BC", {},
                   "application/x-www-form-urlencoded");
  // The reserved nickname yields a page without a ticket link; its status is not checked.
  EXPECT_EQ(reserved.body.find("lumora://login?ticket="), std::string::npos);
  // localhost is the same loopback service.
  EXPECT_EQ(svc->request("GET", "/healthz", "",
                         {{"Host", "localhost:" + svc->base().substr(svc->base().rfind(':') + 1)}})
                .status,
            200);
}

TEST_F(HostileInputTest, UploadSlotsAndSupportMessagesAreRateLimited) {
  const auto me = svc->sign_in("과다요청");
  int slots_ok = 0;
  HttpResult last;
  // At most 25 tries. The loop stops at the first refusal so last holds it; 20 successes of 5
  // slots each means 100 slots before the limit.
  for (int i = 0; i < 25; ++i) {
    last = svc->api(me.token, "POST", "/chat/media/upload-url", {{"count", 5}});
    if (last.status != 200) break;
    ++slots_ok;
  }
  EXPECT_EQ(slots_ok, 20);
  EXPECT_EQ(last.status, 429);
  EXPECT_EQ(last.json()["error"], "rate_limited");
  EXPECT_GT(last.json()["retryAfter"], 0);
  int support_ok = 0;
  // Support messages are limited on their own: five pass and the sixth is refused, and eight tries
  // leave room to see that.
  for (int i = 0; i < 8; ++i) {
    last = svc->api(me.token, "POST", "/chat/support-contact",
                    {{"category", "문의"}, {"message", "도와주세요 " + std::to_string(i)}});
    if (last.status != 200) break;
    ++support_ok;
  }
  EXPECT_EQ(support_ok, 5);
  EXPECT_EQ(last.status, 429);
}

// Every request shape with each optional field missing, null, of another type and oversized:
// the answer is a coded 400 or the field's default, and the service carries on.
TEST_F(HostileInputTest, EveryOptionalFieldMissingNullMistypedOrOversizedIsACoded400OrTheDefault) {
  // peer serves as the mention target and as the sender for admin messages.
  const auto me = svc->sign_in("필드검사");
  const auto peer = svc->sign_in("필드상대");
  // A 640 x 320 picture, whose size the last loop reads back.
  const std::string picture = upload_picture(me.token, make_demo_jpeg(640, 320, 4));
  ASSERT_EQ(
      svc->api(me.token, "POST", "/chat/messages", {{"client_msg_id", "f0"}, {"content", "a"}})
          .status,
      200);
  // The seq from a one-item page becomes a real reply target for the reply_to field.
  const std::int64_t quoted =
      svc->api(me.token, "GET", "/chat/messages?limit=1").json()["items"][0]["seq"];
  // Each shape is a full valid request plus the JSON pointers of its optional fields; admin
  // selects the admin API over the member API.
  struct Shape {
    bool admin;
    const char* method;
    std::string path;
    json body;
    std::vector<const char*> optional;
  };
  const std::vector<Shape> shapes = {
      {false,
       "POST",
       "/chat/messages",
       {{"content", "안녕"},
        {"media",
         {{{"type", "image"}, {"path", picture}, {"width", 640}, {"height", 320}, {"blur", "L6"}}}},
        {"mentions", {{{"userId", peer.user_id}, {"nickname", "상대"}}}},
        {"reply_to", {{"seq", quoted}, {"excerpt", "a"}}},
        {"force", true},
        {"room_id", "global"}},
       {"/content", "/media", "/media/0/type", "/media/0/width", "/media/0/height", "/media/0/blur",
        "/mentions", "/mentions/0/nickname", "/reply_to", "/reply_to/excerpt", "/force",
        "/room_id"}},
      {false,
       "PATCH",
       "/chat/last-read",
       {{"last_read_seq", 1}, {"room_id", "global"}},
       {"/room_id"}},
      {false, "POST", "/chat/media/upload-url", {{"count", 1}, {"mime", "image/jpeg"}}, {"/mime"}},
      {false,
       "POST",
       "/chat/media/sign",
       {{"paths", {picture}}, {"room_id", "global"}},
       {"/room_id"}},
      {true,
       "POST",
       "/tickets",
       {{"nickname", "필드새회원"}, {"onboarded", true}, {"active", true}},
       {"/onboarded", "/active"}},
      {true,
       "POST",
       "/messages",
       {{"sender_id", peer.user_id}, {"content", "관리"}, {"room_id", "global"}},
       {"/client_msg_id", "/room_id"}},
      {true,
       "PATCH",
       "/members/" + peer.user_id,
       {{"avatar_url", "https://example.org/a.png"}, {"weekly_badge", "gold"}},
       {"/avatar_url", "/weekly_badge"}},
  };
  // Swaps the kind: a string becomes 7 and anything else becomes "x", so each field gets a value
  // of the wrong type.
  const auto other_type = [](const json& v) -> json { return v.is_string() ? json(7) : json("x"); };
  // Oversizes by kind: an array becomes 1000 copies of its first element (or of 1 when empty), an
  // object gains 1000 keys k0..k999, a number becomes 2^62 = 4,611,686,018,427,387,904, and
  // anything else becomes a 20,000-character string.
  const auto oversized = [](const json& v) -> json {
    if (v.is_array()) return json(std::vector<json>(1000, v.empty() ? json(1) : v[0]));
    if (v.is_object()) {
      json big = v;
      for (int i = 0; i < 1000; ++i) big["k" + std::to_string(i)] = i;
      return big;
    }
    if (v.is_number()) return json(std::int64_t{1} << 62);
    return json(std::string(20000, 'z'));
  };
  int n = 0;
  for (const auto& shape : shapes) {
    for (const char* pointer : shape.optional) {
      const json::json_pointer ptr(pointer);
      // A pointer absent from the base body, such as "/client_msg_id" for admin /messages, takes
      // "x" as its original, so its variants become 7 and 20,000 'z'.
      const json original = shape.body.contains(ptr) ? shape.body.at(ptr) : json("x");
      // "missing" erases the last key from its parent object; the other variants assign through
      // the pointer, creating the field when it is absent.
      const std::pair<const char*, std::function<void(json&)>> variants[] = {
          {"missing", [&](json& b) { b.at(ptr.parent_pointer()).erase(ptr.back()); }},
          {"null", [&](json& b) { b[ptr] = nullptr; }},
          {"other type", [&](json& b) { b[ptr] = other_type(original); }},
          {"oversized", [&](json& b) { b[ptr] = oversized(original); }},
      };
      for (const auto& [variant, mutate] : variants) {
        SCOPED_TRACE(std::string(shape.method) + " " + shape.path + " " + pointer + " " + variant);
        json body = shape.body;
        // Only the member message path gets a fresh client_msg_id per variant; n counts across all
        // shapes, so "f1", "f2" and so on never repeat the "f0" above.
        if (shape.path == "/chat/messages") body["client_msg_id"] = "f" + std::to_string(++n);
        // The body is left unchanged only when the variant is missing and the field is already
        // absent, since the base body then already is the missing case.
        if (variant != std::string("missing") || body.contains(ptr)) mutate(body);
        const HttpResult r = shape.admin ? svc->admin(shape.method, shape.path, body)
                                         : svc->api(me.token, shape.method, shape.path, body);
        // Any status other than 200 or 400 fails, such as a 500 from an unhandled type.
        EXPECT_TRUE(r.status == 200 || r.status == 400) << r.status << " " << r.body.substr(0, 200);
        if (r.status == 400) {
          EXPECT_TRUE(r.json()["error"].is_string()) << r.body;
        }
        if (r.status == 200 && shape.path == "/chat/messages") {
          // Whatever was left out, a stored message has text or a picture, never neither.
          const json m = r.json();
          EXPECT_TRUE(!m["content"].get<std::string>().empty() || !m["media"].empty()) << r.body;
        }
        // ASSERT ends the test at the first variant after which /healthz fails, since later
        // results would no longer say anything.
        ASSERT_EQ(svc->request("GET", "/healthz").status, 200);
      }
    }
  }
  // The report's own case: a picture without blur, or without its size, takes the defaults.
  for (const char* left_out : {"blur", "width", "height"}) {
    SCOPED_TRACE(left_out);
    // One field is removed per pass from an otherwise complete entry.
    json entry = {{"path", picture}, {"width", 640}, {"height", 320}, {"blur", "L6"}};
    entry.erase(left_out);
    const HttpResult r =
        svc->api(me.token, "POST", "/chat/messages",
                 {{"client_msg_id", std::string("only-") + left_out}, {"media", {entry}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["media"][0]["width"], 640);
    EXPECT_EQ(r.json()["media"][0]["height"], 320);
    // Without blur the stored blur is empty; without width or height the stored size still equals
    // the uploaded 640 x 320.
    EXPECT_EQ(r.json()["media"][0]["blur"], left_out == std::string("blur") ? "" : "L6");
  }
}

TEST(HostileHostTest, ThePublicUrlsHostIsAnsweredAndNoOtherName) {
  // The public URL's host is given in capitals, so the checks below show the comparison ignores
  // case.
  ServiceProcess svc({"--memory", "--no-demo", "--public-url", "http://Chat.Example:9000"});
  const auto status = [&](const std::string& host) {
    return svc.request("GET", "/healthz", "", {{"Host", host}}).status;
  };
  // The port must match exactly: no port, 9001, a suffix trick and another loopback address all
  // get 421.
  EXPECT_EQ(status("chat.example:9000"), 200);
  EXPECT_EQ(status("CHAT.EXAMPLE:9000"), 200);
  for (const char* other : {"chat.example:9001", "chat.example", "evil.example:9000",
                            "chat.example.evil.example:9000", "127.0.0.2:9000"}) {
    EXPECT_EQ(status(other), 421) << other;
  }
}

// Every field of an access-log line comes from the peer in part; none may end the line or pose
// as another field, whichever answer the request gets.
TEST(HostileLogTest, EveryLoggedFieldIsEscapedAlike) {
  // The process id in the name keeps parallel runs from sharing one log file.
  const auto log = std::filesystem::temp_directory_path() /
                   ("lumora-hostile-log-" + std::to_string(::getpid()) + ".txt");
  struct Row {
    const char* name;
    std::string request;  // {port} stands for the service's port
    const char* logged;   // the escaped form that must appear
  };
  const std::vector<Row> rows = {
      {"path with a line break (answered)",
       "GET /api/x%0aGET%20/admin/config%20200%200.1ms%0d HTTP/1.1\r\nHost: "
       "127.0.0.1:{port}\r\n\r\n",
       "/api/x\\x0aGET\\x20/admin/config"},
      {"method with ESC and a foreign host (421)",
       "G\x1b[2JET /x HTTP/1.1\r\nHost: evil.example\r\n\r\n", "G\\x1b[2JET /x 421"},
      {"method with CR and a body too large (413)",
       "P\rOST /api/chat/messages HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
       "Content-Length: 999999999\r\n\r\n",
       "P\\x0dOST /api/chat/messages 413"},
  };
  {
    // The inner block ends svc's lifetime before the log is read, so the service has stopped
    // writing to it.
    ServiceProcess svc({"--memory", "--no-demo"}, log.string());
    const std::string port = svc.base().substr(svc.base().rfind(':') + 1);
    for (const auto& row : rows) {
      std::string request = row.request;
      // Replaces every "{port}" (6 characters) with the real port number.
      for (auto at = request.find("{port}"); at != std::string::npos; at = request.find("{port}"))
        request.replace(at, 6, port);
      // A raw socket sends the bytes unmodified, control characters included, which an HTTP client
      // library would not send.
      Raw raw(std::stoi(port));
      raw.send_all(request);
      // Waiting up to 5 s for each answer keeps requests apart, so each is handled before the next
      // is sent.
      raw.receive(std::chrono::seconds(5));
    }
    EXPECT_EQ(svc.request("GET", "/healthz").status, 200);
  }
  std::ifstream in(log);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is removed before the checks; the EXPECT checks that follow do not return early, so
  // nothing would skip this.
  std::filesystem::remove(log);
  for (const auto& row : rows) EXPECT_NE(all.find(row.logged), std::string::npos) << row.name;
  std::istringstream lines(all);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 tests for a prefix: a line starting with the smuggled request would
    // mean the %0a in the first row split the entry.
    EXPECT_NE(line.rfind("GET /admin/config", 0), 0u) << "forged line: " << line;
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      // getline has already removed the newline separators, so any byte below 0x20, or 0x7f, left
      // in a line came raw from a request.
      EXPECT_FALSE(u < 0x20 || u == 0x7f) << "raw control byte " << int(u) << " in: " << line;
    }
  }
}

// The login page's own form posts, as each mainstream browser sends them, are taken; a post
// from any other page is refused.
TEST(HostileLoginTest, OnlyTheLoginPagesOwnFormGetsATicket) {
  ServiceProcess svc;
  const std::string own = "http://" + svc.base().substr(7);
  struct Row {
    const char* name;
    std::map<std::string, std::string> headers;
    bool ticket;
  };
  // Origin "null" passes only together with Sec-Fetch-Site same-origin; a cross-site
  // Sec-Fetch-Site refuses even a matching Origin.
  const std::vector<Row> rows = {
      {"Chromium under a hiding referrer policy",
       {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}},
       true},
      {"browser with fetch metadata", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {"browser without fetch metadata", {{"Origin", own}}, true},
      {"no browser at all", {}, true},
      {"another site",
       {{"Origin", "http://attacker.example"}, {"Sec-Fetch-Site", "cross-site"}},
       false},
      {"another port of this host",
       {{"Origin", "http://127.0.0.1:1"}, {"Sec-Fetch-Site", "same-site"}},
       false},
      {"another site claiming our origin",
       {{"Origin", own}, {"Sec-Fetch-Site", "cross-site"}},
       false},
      {"hidden page without fetch metadata", {{"Origin", "null"}}, false},
      {"another site without fetch metadata", {{"Origin", "http://attacker.example"}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpResult r = svc.request("POST", "/chat/desktop-login", "nickname=%EC%83%88%EB%B0%A9",
                                     row.headers, "application/x-www-form-urlencoded");
    // The status and the ticket link must agree: 200 with the link, or 403 without it.
    EXPECT_EQ(r.status, row.ticket ? 200 : 403);
    EXPECT_EQ(r.body.find("lumora://login?ticket=") != std::string::npos, row.ticket);
  }
}

// Muting a room one is not in and a room that does not exist give one answer, as every other
// room call does, so room ids cannot be probed.
TEST(HostileProbeTest, MutingAMissingRoomAndAnotherMembersRoomAnswerAlike) {
  ServiceProcess svc;
  const auto me = svc.sign_in("엿보기");
  const auto other = svc.sign_in("남의방");
  // The group holds only the other member, so me is outside it.
  const std::string theirs =
      svc.admin("POST", "/groups", {{"name", "비밀"}, {"members", {other.user_id}}})
          .json()["roomId"];
  const HttpResult foreign =
      svc.api(me.token, "POST", "/chat/rooms/mute", {{"roomId", theirs}, {"muted", true}});
  const HttpResult missing =
      svc.api(me.token, "POST", "/chat/rooms/mute", {{"roomId", "group:987654"}, {"muted", true}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.json()["error"], "not_room_member");
  EXPECT_EQ(missing.status, foreign.status);
  // Whole bodies are compared, not only codes, so no detail in the answer can tell a missing room
  // from another member's room.
  EXPECT_EQ(missing.body, foreign.body);
  // The same refusal as sending into either.
  EXPECT_EQ(svc.api(me.token, "POST", "/chat/messages",
                    {{"room_id", "group:987654"}, {"content", "x"}, {"client_msg_id", "p1"}})
                .body,
            missing.body);
}

}  // namespace
}  // namespace lumora::service
