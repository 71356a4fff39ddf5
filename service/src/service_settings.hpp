// Command line and environment of lumora-service, and the secrets kept beside the data.
#pragma once

#include <optional>
#include <string>

namespace lumora::service {

struct ServiceSettings {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string data_dir;  // empty with --memory
  bool memory = false;
  bool demo = true;
  std::string updates_dir;
  std::string public_url;  // base of signed media URLs; defaults to the listening address
  std::string secret;      // token and URL signing
  std::string admin_token;
  std::string realtime_key;  // empty: any non-empty apikey is accepted
  bool login_page = true;

  // Parses argv and the environment; on a usage error returns nullopt and fills error.
  static std::optional<ServiceSettings> parse(int argc, char** argv, std::string& error);
  // Creates the data directory (0700) and loads or creates the secrets that the environment
  // does not give.
  bool prepare(std::string& error);
};

std::string usage_text();

}  // namespace lumora::service
