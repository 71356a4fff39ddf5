#include "login_page.hpp"

#include <glib.h>

#include <map>
#include <memory>

namespace lumora::service {

namespace {

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;background:#f5f3ff;margin:0;padding:32px;color:#1f1b2e}"
    "main{max-width:420px;margin:0 auto;background:#fff;border-radius:16px;padding:24px;"
    "box-shadow:0 4px 24px rgba(0,0,0,.08)}h1{font-size:20px;margin:0 0 16px}"
    "button{width:100%;padding:10px;margin:4px 0;border:1px solid #ddd6fe;border-radius:10px;"
    "background:#fff;font-size:15px;cursor:pointer;text-align:left}button:hover{background:#ede9fe}"
    "button.primary{background:#8b5cf6;color:#fff;text-align:center;border:0}"
    "input{width:100%;box-sizing:border-box;padding:10px;border:1px solid "
    "#ddd6fe;border-radius:10px;"
    "font-size:15px}.note{color:#6b7280;font-size:13px}.state{color:#b45309;font-size:12px}"
    "code{display:block;word-break:break-all;background:#f3f4f6;padding:12px;border-radius:10px;"
    "font-size:16px;margin:8px 0}.notice{color:#b91c1c}";

std::map<std::string, std::string> form_fields(const std::string& body) {
  std::map<std::string, std::string> out;
  GError* err = nullptr;
  GHashTable* table = g_uri_parse_params(body.c_str(), static_cast<gssize>(body.size()), "&",
                                         G_URI_PARAMS_WWW_FORM, &err);
  if (!table) {
    if (err) g_error_free(err);
    return out;
  }
  GHashTableIter iter;
  gpointer key = nullptr, value = nullptr;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    out[static_cast<const char*>(key)] = static_cast<const char*>(value);
  }
  g_hash_table_unref(table);
  return out;
}

HttpReply page(int status, const std::string& title, const std::string& inner) {
  HttpReply reply{status,
                  "text/html; charset=utf-8",
                  "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
                      title + "</title><style>" + kStyle + "</style></head><body><main>" + inner +
                      "</main></body></html>",
                  {}};
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("X-Frame-Options", "DENY");
  // Addresses stay on this site, and browsers without fetch metadata still name this page's
  // origin when its own form posts (under "no-referrer" they send "Origin: null").
  reply.headers.emplace_back("Referrer-Policy", "same-origin");
  reply.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; script-src "
                             "'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  return reply;
}

}  // namespace

bool same_origin_post(const HttpRequest& req) {
  // Fetch metadata first: every current browser sends Sec-Fetch-Site on a form post, and no page
  // can set or change it. It is the browser's own word on where the post comes from, and it
  // holds where Origin does not: Chromium posts "Origin: null" from a page whose referrer policy
  // hides its address.
  const std::string site = req.header("sec-fetch-site");
  if (!site.empty()) return site == "same-origin" || site == "none";
  // Browsers without fetch metadata: their Origin, when they send one, must be ours ("null", an
  // opaque origin, is a sandboxed or otherwise hidden page). Clients that are no browser send
  // neither and cannot be a page's forged post.
  const std::string origin = req.header("origin");
  return origin.empty() || origin == "http://" + req.header("host");
}

std::string html_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

HttpReply LoginPage::chooser(const std::string& notice) {
  std::string inner = "<h1>루모라 채팅 로그인</h1>";
  if (!notice.empty()) inner += "<p class=\"notice\">" + html_escape(notice) + "</p>";
  inner += "<p class=\"note\">데스크톱 앱에 로그인할 회원을 골라 주세요.</p>";
  for (const auto& m : store_.demo_members()) {
    std::string label = m.nickname.empty() ? "(닉네임 미설정)" : m.nickname;
    std::string state;
    if (!m.active)
      state = " <span class=\"state\">이용 제한</span>";
    else if (!m.onboarded || m.nickname.empty())
      state = " <span class=\"state\">가입 미완료</span>";
    inner += "<form method=\"post\"><input type=\"hidden\" name=\"member_id\" value=\"" +
             html_escape(m.id) + "\"><button type=\"submit\">" + html_escape(label) + state +
             "</button></form>";
  }
  inner +=
      "<h1 style=\"margin-top:24px\">새 회원으로 시작하기</h1><form method=\"post\">"
      "<input name=\"nickname\" maxlength=\"20\" placeholder=\"닉네임 (2~20자)\" required>"
      "<button class=\"primary\" type=\"submit\">만들고 로그인</button></form>";
  return page(200, "루모라 로그인", inner);
}

HttpReply LoginPage::ticket_page(const std::string& ticket, const std::string& nickname) {
  const std::string link = "lumora://login?ticket=" + ticket;
  std::string inner =
      "<h1>" + html_escape(nickname) +
      "님, 로그인할 준비가 됐어요</h1>"
      "<p>루모라 채팅 앱이 자동으로 열려요. 열리지 않으면 아래 버튼을 누르거나, 코드를 복사해 앱에 "
      "붙여 넣어 주세요.</p>"
      "<p><a href=\"" +
      html_escape(link) +
      "\"><button class=\"primary\" type=\"button\">앱 열기"
      "</button></a></p><p class=\"note\">로그인 코드 (5분 동안 한 번만 쓸 수 있어요)</p>"
      "<code id=\"code\">" +
      html_escape(ticket) +
      "</code>"
      "<button type=\"button\" id=\"copy\">코드 복사</button>"
      "<script>document.getElementById('copy').onclick=function(){"
      "navigator.clipboard&&navigator.clipboard.writeText(document.getElementById('code')."
      "textContent);this.textContent='복사했어요';};"
      "setTimeout(function(){location.href=" +
      nlohmann::json(link).dump() + ";},300);</script>";
  return page(200, "루모라 로그인", inner);
}

HttpReply LoginPage::handle(const HttpRequest& req) {
  if (req.method == "GET") return chooser("");
  if (req.method != "POST") return HttpReply::error(405, "method_not_allowed");
  // Only this page may ask for a ticket: another site posting here would sign the member's app
  // in to an account of its choosing.
  if (!same_origin_post(req)) {
    return page(403, "루모라 로그인", "<h1>이 페이지에서만 로그인할 수 있어요.</h1>");
  }
  auto fields = form_fields(req.body);
  std::optional<Member> member;
  if (const auto it = fields.find("member_id"); it != fields.end()) {
    member = store_.member(it->second);
    if (!member || it->second == kSystemSenderId) return chooser("회원을 찾을 수 없어요.");
  } else if (const auto nick = fields.find("nickname"); nick != fields.end()) {
    const auto name = valid_nickname(nick->second);
    if (!name) return chooser("닉네임은 2~20자로 입력해 주세요.");
    member = store_.member_by_nickname(*name);
    if (!member) member = store_.member(store_.create_member(*name));
  } else {
    return chooser("회원을 골라 주세요.");
  }
  const std::string ticket = store_.issue_ticket(member->id);
  return ticket_page(ticket, member->nickname.empty() ? "회원" : member->nickname);
}

}  // namespace lumora::service
