#include "plugins/updater.hpp"

#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include "shell/app.hpp"

namespace lumora {

namespace {

std::string base64_decode_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
      })) {
    throw std::invalid_argument("not standard Base64");
  }
  gsize size = 0;
  guchar* raw = g_base64_decode(std::string(text).c_str(), &size);
  std::string out(reinterpret_cast<char*>(raw), size);
  g_free(raw);
  return out;
}

}  // namespace

MinisignPublicKey parse_minisign_pubkey(const std::string& base64_file) {
  std::string file = base64_decode_strict(base64_file);
  std::size_t nl = file.find('\n');
  if (nl == std::string::npos || !file.starts_with("untrusted comment:")) {
    throw std::invalid_argument("public key file without an untrusted comment line");
  }
  std::string line = file.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::string raw = base64_decode_strict(line);
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') {
    throw std::invalid_argument("not an Ed25519 minisign public key");
  }
  MinisignPublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

void UpdaterPlugin::setup(App& app) {
  const auto& config = app.context().plugins.at("updater");
  endpoints_ = config.at("endpoints").get<std::vector<std::string>>();
  if (endpoints_.empty()) throw std::runtime_error("updater: no endpoint configured");
  pubkey_ = parse_minisign_pubkey(config.at("pubkey").get<std::string>());
}

}  // namespace lumora
