// What a rule operation answers: an HTTP status and a JSON body.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumora::service {

struct Answer {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();

  static Answer ok(nlohmann::json body) { return Answer{200, std::move(body)}; }
  static Answer error(int status, const std::string& code,
                      nlohmann::json extra = nlohmann::json::object()) {
    extra["error"] = code;
    return Answer{status, std::move(extra)};
  }
  bool is_ok() const { return status >= 200 && status < 300; }
};

}  // namespace lumora::service
