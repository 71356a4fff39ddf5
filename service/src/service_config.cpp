/*
 * Applies a JSON patch of tunable service rules as a single all-or-nothing step, and writes the
 * full set back out as JSON. apply first refuses any key outside its fixed list of sixteen. It
 * then runs take once per field on a copy of the config, and keeps the copy only when every field
 * was accepted. to_json emits the same sixteen keys that apply reads.
 */
#include "service_config.hpp"

namespace lumora::service {

namespace {

template <typename T>
bool take(const nlohmann::json& patch, const char* key, T& field, std::string& error) {
  // An absent key leaves the field untouched and counts as success, so a patch names only the
  // fields it changes.
  const auto it = patch.find(key);
  if (it == patch.end()) return true;
  try {
    T value = it->get<T>();
    // For numeric fields the JSON value must be an integer and not negative: 5 is taken, while -1
    // and 2.5 are refused, because get<int> would otherwise quietly truncate 2.5 to 2. bool and
    // the string fields only need the type conversion to succeed.
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (value < 0 || !it->is_number_integer()) throw std::invalid_argument("negative");
    }
    field = std::move(value);
    return true;
  } catch (const std::exception&) {
    error = std::string("invalid value for ") + key;
    return false;
  }
}

}  // namespace

bool ServiceConfig::apply(const nlohmann::json& patch, std::string& error) {
  if (!patch.is_object()) {
    error = "object expected";
    return false;
  }
  // The accepted keys; a key outside this list fails the whole patch before any field is looked
  // at.
  static const char* kKeys[] = {
      "send_limit",        "send_window_s",   "reaction_limit",   "reaction_window_s",
      "report_interval_s", "dm_daily_limit",  "mute_limit",       "dm_enabled",
      "soft_words",        "soft_warn_hint",  "ticket_ttl_s",     "session_ttl_s",
      "realtime_ttl_s",    "media_url_ttl_s", "upload_url_ttl_s", "max_upload_bytes"};
  for (const auto& [key, value] : patch.items()) {
    bool known = false;
    for (const char* k : kKeys) known = known || key == k;
    if (!known) {
      error = "unknown key " + key;
      return false;
    }
  }
  // Working on a copy means a failure partway leaves *this as it was. The && chain stops at the
  // first refused key, and that key's name is the one left in error.
  ServiceConfig next = *this;
  const bool ok = take(patch, "send_limit", next.send_limit, error) &&
                  take(patch, "send_window_s", next.send_window_s, error) &&
                  take(patch, "reaction_limit", next.reaction_limit, error) &&
                  take(patch, "reaction_window_s", next.reaction_window_s, error) &&
                  take(patch, "report_interval_s", next.report_interval_s, error) &&
                  take(patch, "dm_daily_limit", next.dm_daily_limit, error) &&
                  take(patch, "mute_limit", next.mute_limit, error) &&
                  take(patch, "dm_enabled", next.dm_enabled, error) &&
                  take(patch, "soft_words", next.soft_words, error) &&
                  take(patch, "soft_warn_hint", next.soft_warn_hint, error) &&
                  take(patch, "ticket_ttl_s", next.ticket_ttl_s, error) &&
                  take(patch, "session_ttl_s", next.session_ttl_s, error) &&
                  take(patch, "realtime_ttl_s", next.realtime_ttl_s, error) &&
                  take(patch, "media_url_ttl_s", next.media_url_ttl_s, error) &&
                  take(patch, "upload_url_ttl_s", next.upload_url_ttl_s, error) &&
                  take(patch, "max_upload_bytes", next.max_upload_bytes, error);
  if (ok) *this = std::move(next);
  return ok;
}

nlohmann::json ServiceConfig::to_json() const {
  return {{"send_limit", send_limit},
          {"send_window_s", send_window_s},
          {"reaction_limit", reaction_limit},
          {"reaction_window_s", reaction_window_s},
          {"report_interval_s", report_interval_s},
          {"dm_daily_limit", dm_daily_limit},
          {"mute_limit", mute_limit},
          {"dm_enabled", dm_enabled},
          {"soft_words", soft_words},
          {"soft_warn_hint", soft_warn_hint},
          {"ticket_ttl_s", ticket_ttl_s},
          {"session_ttl_s", session_ttl_s},
          {"realtime_ttl_s", realtime_ttl_s},
          {"media_url_ttl_s", media_url_ttl_s},
          {"upload_url_ttl_s", upload_url_ttl_s},
          {"max_upload_bytes", max_upload_bytes}};
}

}  // namespace lumora::service
