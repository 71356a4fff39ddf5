/*
 * Typed readers over JSON request bodies, plus text helpers for nicknames and for lengths in
 * UTF-16 units. field is the single gate and the other readers build on it, so a missing key, a
 * null value or a body that is not an object all read as absent.
 */
#include "request_fields.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "bounded_json.hpp"

namespace lumora::service {

using nlohmann::json;

const json* field(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

const std::string* string_field(const json& obj, std::string_view key) {
  const json* v = field(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> int_field(const json& obj, std::string_view key) {
  const json* v = field(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Unsigned values above the int64 maximum, such as 9223372036854775808, are refused rather
    // than wrapped; fractional numbers fail both checks.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> bool_field(const json& obj, std::string_view key) {
  const json* v = field(obj, key);
  // Only JSON booleans count; the string "true" reads as absent.
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> optional_string(const json& body, const char* key) {
  const json* v = field(body, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return std::string("\x01");  // a value of the wrong type: never a room
  return v->get_ref<const std::string&>();
}

bool valid_client_msg_id(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  // Ids are 1 to 100 bytes of letters, digits and - _ . : only.
  if (s.empty() || s.size() > 100) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == ':';
  });
}

std::optional<std::string> valid_nickname(const std::string& raw) {
  if (raw.size() > 256) return std::nullopt;  // far past 20 characters in any encoding
  const auto b = raw.find_first_not_of(" \t"), e = raw.find_last_not_of(" \t");
  // Only spaces and tabs are trimmed; an all-blank name becomes empty and fails the length check.
  const std::string name = b == std::string::npos ? "" : raw.substr(b, e - b + 1);
  // Length is in UTF-16 units, so a four-byte character counts as two toward the 2 to 20 range.
  const auto len = utf16_length(name);
  if (len < 2 || len > 20 || name == kSystemSenderNickname) return std::nullopt;
  // Control characters would break the lines and pages that show the name.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  return name;
}

std::string trim(const std::string& s) {
  const auto* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string utf16_prefix(const std::string& s, std::size_t n) {
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the sequence length; four-byte sequences take two units, matching a
    // surrogate pair.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t u = len == 4 ? 2 : 1;
    // A character that would pass n is dropped whole: "a😀" with n = 2 keeps "a", since 1 + 2
    // exceeds 2.
    if (units + u > n) break;
    units += u;
    i += len;
  }
  // The min guards a final sequence cut short, whose stated length runs past the end.
  return s.substr(0, std::min(i, s.size()));
}

std::size_t utf16_length(const std::string& utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Continuation bytes are skipped, so "é😀" counts 1 + 2 = 3.
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

json parse_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = parse_bounded_json(*text);
  // Unparsable stored text also reads as null.
  return parsed ? std::move(*parsed) : json(nullptr);
}

}  // namespace lumora::service
