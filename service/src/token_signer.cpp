/*
 * Makes and checks compact tokens: the body is the claims JSON in base64url, and the tail is an
 * HMAC-SHA-256 over that body with a fixed prefix. verify returns claims only for a matching
 * signature, the requested typ and an unexpired exp.
 */
#include "token_signer.hpp"

#include "crypto_util.hpp"

namespace lumora::service {

std::string TokenSigner::sign(const nlohmann::json& claims) const {
  const std::string body = base64url(claims.dump());
  return body + "." + base64url(hmac_sha256(key_, "lumora-token." + body));
}

std::optional<nlohmann::json> TokenSigner::verify(const std::string& token, const std::string& typ,
                                                  std::int64_t now_ms) const {
  const auto dot = token.find('.');
  // Only the first dot splits the token; tokens over 4096 characters are refused before any
  // hashing.
  if (dot == std::string::npos || token.size() > 4096) return std::nullopt;
  const std::string body = token.substr(0, dot);
  const std::string expected = base64url(hmac_sha256(key_, "lumora-token." + body));
  if (!constant_time_equal(expected, token.substr(dot + 1))) return std::nullopt;
  std::string raw;
  if (!base64url_decode(body, raw)) return std::nullopt;
  auto claims = nlohmann::json::parse(raw, nullptr, false);
  if (!claims.is_object() || claims.value("typ", "") != typ) return std::nullopt;
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number_integer()) return std::nullopt;
  // exp is in seconds and now_ms in milliseconds: exp 100 is still valid at now_ms 99999 and
  // expired at 100000.
  if (exp->get<std::int64_t>() * 1000 <= now_ms) return std::nullopt;
  return claims;
}

}  // namespace lumora::service
