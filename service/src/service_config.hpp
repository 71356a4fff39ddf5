// Tunable service rules. Defaults suit a person using the client; tests and the benchmark
// change them through the admin API.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::service {

struct ServiceConfig {
  int send_limit = 20;  // messages per member within send_window_s
  int send_window_s = 10;
  int reaction_limit = 30;
  int reaction_window_s = 10;
  int report_interval_s = 60;
  int dm_daily_limit = 20;
  int mute_limit = 30;
  bool dm_enabled = true;
  std::vector<std::string> soft_words = {"바보", "멍청이", "scam"};
  std::string soft_warn_hint = "상대방이 불쾌할 수 있는 표현이 있어요. 그래도 보낼까요?";
  int ticket_ttl_s = 300;
  int session_ttl_s = 30 * 24 * 3600;
  int realtime_ttl_s = 3600;
  int media_url_ttl_s = 600;
  int upload_url_ttl_s = 600;
  std::int64_t max_upload_bytes = 10 * 1024 * 1024;

  // Applies the keys present in patch; unknown keys and wrong types are refused.
  bool apply(const nlohmann::json& patch, std::string& error);
  nlohmann::json to_json() const;
};

}  // namespace lumora::service
