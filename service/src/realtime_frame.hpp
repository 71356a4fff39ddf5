// One text frame of the realtime channel protocol, decoded and checked: either the array form
// [join_ref, ref, topic, event, payload] or the object form with the same names.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

inline constexpr std::size_t kMaxRealtimeFrameBytes = 64 * 1024;

struct RealtimeFrame {
  nlohmann::json join_ref;  // a string or null
  nlohmann::json ref;       // a string or null
  std::string topic;
  std::string event;
  nlohmann::json payload;  // always an object
};

// nullopt for anything that is not a frame of this protocol (nothing sensible to answer).
std::optional<RealtimeFrame> parse_realtime_frame(std::string_view text);

}  // namespace lumora::service
