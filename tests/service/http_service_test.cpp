// The running service over loopback: login flow, sends, paging, media URLs, admin controls.
#include <gtest/gtest.h>

#include "service_process.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::HttpResult;
using testing_support::ServiceProcess;

class HttpTest : public ::testing::Test {
 protected:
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
    if (c.status != 401) headers["Authorization"] = "Bearer " + me.token;
    const HttpResult r = svc->request(c.method, std::string("/api") + c.path, c.body, headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.code);
  }
  EXPECT_EQ(svc->admin("GET", "/config").status, 200);
  EXPECT_EQ(svc->request("GET", "/admin/config", "", {{"X-Admin-Token", "wrong"}}).status, 401);
}

}  // namespace
}  // namespace lumora::service
