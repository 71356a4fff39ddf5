/*
 * Keeps an ordered list of injected faults. Each rule is either a status rule, which answers in
 * place of the endpoint, or a delay rule, which holds the request. add validates a rule and
 * appends it; intercept and delay_for each take the first rule of their own kind that matches and
 * spend one of its calls. A rule with no calls left stays listed by to_json but never matches
 * again, and a negative count never runs down.
 */
#include "fault_injector.hpp"

#include <algorithm>

namespace lumora::service {

using nlohmann::json;

bool FaultInjector::add(const json& rule, std::string& error) {
  if (!rule.is_object() || !rule.contains("path") || !rule["path"].is_string()) {
    error = "path required";
    return false;
  }
  Rule r;
  r.path = rule["path"].get<std::string>();
  // Absent fields fall back to defaults. Fields that are present with the wrong JSON type are
  // refused rather than converted.
  const json method = rule.value("method", json(""));
  const json status = rule.value("status", json(0));
  const json delay = rule.value("delay_ms", json(0));
  const json count = rule.value("count", json(-1));
  if (!method.is_string() || !status.is_number_integer() || !delay.is_number_integer() ||
      !count.is_number_integer()) {
    error = "method, status, delay_ms and count have the wrong type";
    return false;
  }
  r.method = method.get<std::string>();
  r.status = status.get<int>();
  r.delay_ms = delay.get<int>();
  r.remaining = count.get<int>();
  r.body = rule.value("body", json::object());
  if (!r.body.is_object()) {
    error = "body must be an object";
    return false;
  }
  // Exactly one of status and delay_ms must be non-zero: a rule with status 503 and delay_ms 100
  // is refused, and so is one with neither.
  if ((r.status == 0) == (r.delay_ms == 0) || (r.status && (r.status < 100 || r.status > 599)) ||
      r.delay_ms < 0 || r.delay_ms > 120000) {
    error = "give either a status (100-599) or delay_ms (up to 120000)";
    return false;
  }
  // A status rule without its own error field answers {"error": "injected_fault"} together with
  // any other body fields.
  if (r.status && !r.body.contains("error")) r.body["error"] = "injected_fault";
  rules_.push_back(std::move(r));
  return true;
}

bool FaultInjector::matches(const Rule& r, const HttpRequest& req) const {
  // An empty method matches any method. Paths must match exactly; there is no prefix matching.
  return r.remaining != 0 && req.path == r.path && (r.method.empty() || r.method == req.method);
}

std::optional<HttpReply> FaultInjector::intercept(const HttpRequest& req) {
  for (auto& r : rules_) {
    if (r.status && matches(r, req)) {
      if (r.remaining > 0) --r.remaining;
      return HttpReply{r.status, "application/json; charset=utf-8", r.body.dump(), {}};
    }
  }
  return std::nullopt;
}

int FaultInjector::delay_for(const HttpRequest& req) {
  for (auto& r : rules_) {
    if (r.delay_ms && matches(r, req)) {
      if (r.remaining > 0) --r.remaining;
      return r.delay_ms;
    }
  }
  return 0;
}

json FaultInjector::to_json() const {
  json out = json::array();
  for (const auto& r : rules_) {
    out.push_back({{"path", r.path},
                   {"method", r.method},
                   {"status", r.status},
                   {"delay_ms", r.delay_ms},
                   {"count", r.remaining}});
  }
  return out;
}

}  // namespace lumora::service
