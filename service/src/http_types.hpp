// Transport-neutral request and reply, so the API can be driven without a socket.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "answer.hpp"

namespace lumora::service {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool body_too_large = false;   // more arrived than the path takes; body is then empty
  bool upload_admitted = false;  // an upload whose slot was checked and reserved at its headers

  std::optional<std::string> param(const std::string& key) const {
    const auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
  }
  std::string header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpReply json(const Answer& a) {
    return HttpReply{a.status, "application/json; charset=utf-8", a.body.dump(), {}};
  }
  static HttpReply error(int status, const std::string& code) {
    return json(Answer::error(status, code));
  }
};

}  // namespace lumora::service
