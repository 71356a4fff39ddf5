// Faults that tests and demos switch on through the admin API: a status for the next N calls
// of an endpoint, and delayed answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http_types.hpp"

namespace lumora::service {

class FaultInjector {
 public:
  // {"path": "/api/chat/rooms", "method": "GET"?, "status": 503, "count": 2, "body": {...}?}
  // or {"path": ..., "delay_ms": 1500, "count": 1?}. A missing count means "until cleared".
  bool add(const nlohmann::json& rule, std::string& error);
  void clear() { rules_.clear(); }
  // The injected answer for this request, if a status rule matches (uses one of its calls).
  std::optional<HttpReply> intercept(const HttpRequest& req);
  // Milliseconds to hold this request before answering (uses one of the rule's calls).
  int delay_for(const HttpRequest& req);
  nlohmann::json to_json() const;

 private:
  struct Rule {
    std::string path;
    std::string method;
    int status = 0;
    int delay_ms = 0;
    int remaining = -1;
    nlohmann::json body;
  };
  bool matches(const Rule& r, const HttpRequest& req) const;
  std::vector<Rule> rules_;
};

}  // namespace lumora::service
