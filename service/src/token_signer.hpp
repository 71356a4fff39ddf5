// Compact signed tokens: base64url(claims JSON) "." base64url(HMAC-SHA-256).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumora::service {

class TokenSigner {
 public:
  explicit TokenSigner(std::string key) : key_(std::move(key)) {}

  // claims must hold "exp" (epoch seconds); "typ" tells token kinds apart.
  std::string sign(const nlohmann::json& claims) const;
  // The claims when the signature holds, the kind matches and the token has not expired.
  std::optional<nlohmann::json> verify(const std::string& token, const std::string& typ,
                                       std::int64_t now_ms) const;

 private:
  std::string key_;
};

}  // namespace lumora::service
