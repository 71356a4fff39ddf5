/*
 * Turns one text frame into a RealtimeFrame, or nullopt when it is not this protocol. The size cap
 * is checked before any parsing. The array and object forms are mapped onto the same five
 * pointers, so the shared checks run once on those.
 */
#include "realtime_frame.hpp"

#include "bounded_json.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

// Refs are short texts the client counts up; anything else is not this protocol.
bool ref_like(const json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().size() <= 64);
}

const json& member_or_null(const json& obj, const char* key) {
  // A static null gives missing members a target that outlives the call, so the pointers below
  // never dangle.
  static const json null_value;
  const auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

}  // namespace

std::optional<RealtimeFrame> parse_realtime_frame(std::string_view text) {
  if (text.size() > kMaxRealtimeFrameBytes) return std::nullopt;
  const auto parsed = parse_bounded_json(text);
  if (!parsed) return std::nullopt;
  const json& frame = *parsed;
  const json *join_ref = nullptr, *ref = nullptr, *topic = nullptr, *event = nullptr,
             *payload = nullptr;
  if (frame.is_array() && frame.size() == 5) {
    join_ref = &frame[0], ref = &frame[1], topic = &frame[2], event = &frame[3];
    payload = &frame[4];
  } else if (frame.is_object()) {
    join_ref = &member_or_null(frame, "join_ref");
    ref = &member_or_null(frame, "ref");
    topic = &member_or_null(frame, "topic");
    event = &member_or_null(frame, "event");
    payload = &member_or_null(frame, "payload");
  } else {
    return std::nullopt;
  }
  if (!ref_like(*join_ref) || !ref_like(*ref) || !topic->is_string() || !event->is_string()) {
    return std::nullopt;
  }
  const auto& t = topic->get_ref<const std::string&>();
  const auto& e = event->get_ref<const std::string&>();
  // Limits are in bytes: a topic of 1 to 256 and an event of 1 to 64.
  if (t.empty() || t.size() > 256 || e.empty() || e.size() > 64) return std::nullopt;
  // A payload that is not an object, including a missing one, becomes an empty object.
  return RealtimeFrame{*join_ref, *ref, t, e, payload->is_object() ? *payload : json::object()};
}

}  // namespace lumora::service
