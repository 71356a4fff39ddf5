// Where stored changes are announced; the realtime hub implements it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumora::service {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void publish(const std::string& topic, const std::string& event,
                       const nlohmann::json& payload) = 0;
  // A member lost a room: their subscription to its topic must end.
  virtual void revoke(const std::string& member_id, const std::string& topic) = 0;
  // A member may no longer chat at all (suspended): every subscription of theirs must end.
  virtual void revoke_member(const std::string& member_id) = 0;
};

}  // namespace lumora::service
