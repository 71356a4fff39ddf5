// Small wrappers over libsodium: randomness, digests, MACs and URL-safe base64.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora::service {

void crypto_init();
std::string random_hex(std::size_t bytes);
// Letters and digits only: safe to paste, to put in a URL and to read aloud.
std::string random_alnum(std::size_t length);
std::string sha256_hex(std::string_view data);
// HMAC-SHA-256 over data with key (any length; hashed down when longer than a block).
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string base64url(std::string_view data);
bool base64url_decode(std::string_view text, std::string& out);
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace lumora::service
