/*
 * Wraps libsodium for the service's random tokens, SHA-256 digests, HMACs, URL-safe base64 and
 * length-checked equality. crypto_init must run first, because the other calls rely on sodium_init
 * having succeeded. The hex and base64 helpers size their buffers for libsodium's trailing NUL and
 * then trim it off.
 */
#include "crypto_util.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace lumora::service {

void crypto_init() {
  // sodium_init returns 1 when it has already run, so only a negative result counts as failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  // sodium_bin2hex writes a NUL after the digits, hence the extra byte: for 16 bytes the buffer
  // holds 33 and the result keeps 32 characters.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), buf.data(), buf.size());
  out.resize(bytes * 2);
  return out;
}

std::string random_alnum(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // randombytes_uniform draws evenly from all 62 symbols, so no character is favoured as it
    // would be with a random byte taken modulo 62.
    out.push_back(kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string out(sizeof digest * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), digest, sizeof digest);
  out.resize(sizeof digest * 2);
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
  crypto_auth_hmacsha256_final(&state, mac);
  // Returns the raw 32-byte MAC, not hex.
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

std::string base64url(std::string_view data) {
  const auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), variant);
  // The encoded length counts a terminating NUL, so cutting at it leaves exactly 4 characters for
  // 3 input bytes.
  out.resize(out.find('\0'));
  return out;
}

bool base64url_decode(std::string_view text, std::string& out) {
  // Decoded data is never longer than its base64 text, so text.size() bytes is enough room.
  out.assign(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignore set, libsodium stops at the first foreign character; the end check turns such a
  // partial decode into failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(len);
  return true;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Unequal lengths are rejected at once. Only equal lengths reach sodium_memcmp, whose time does
  // not depend on where the bytes differ.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumora::service
