// Reading the fields of request bodies. Every field is read by reference with its type checked
// first: a field that is missing, null or of another type is the caller's default or refusal,
// never an assertion of the JSON library or a read past a value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

// The value of key when obj is an object holding it with a non-null value, else nullptr.
const nlohmann::json* field(const nlohmann::json& obj, std::string_view key);
// The text of a string field; nullptr when absent, null or of another type.
const std::string* string_field(const nlohmann::json& obj, std::string_view key);
// An integer field (a number without fraction that fits in 64 bits).
std::optional<std::int64_t> int_field(const nlohmann::json& obj, std::string_view key);
std::optional<bool> bool_field(const nlohmann::json& obj, std::string_view key);

// A room key field: nullopt when absent or null; a value of another type becomes a key that
// names no room, so the caller refuses it as such.
std::optional<std::string> optional_string(const nlohmann::json& body, const char* key);

bool valid_client_msg_id(const nlohmann::json& v);

// Nickname rules shared by the login page and the admin API: trimmed, 2 to 20 characters, and
// not the system sender's name.
inline constexpr const char* kSystemSenderNickname = "루모라";
std::optional<std::string> valid_nickname(const std::string& raw);

std::string trim(const std::string& s);
std::string lower_ascii(std::string s);
// First n UTF-16 units of a UTF-8 text, cut on a code point boundary.
std::string utf16_prefix(const std::string& s, std::size_t n);
std::size_t utf16_length(const std::string& utf8);

// A JSON text the service stored itself (media, mentions, reply previews); null when absent.
nlohmann::json parse_or_null(const std::optional<std::string>& text);

}  // namespace lumora::service
