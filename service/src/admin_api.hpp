// Admin controls for tests and demos under /admin/, guarded by the X-Admin-Token header.
#pragma once

#include <string>

#include "chat_store.hpp"
#include "fault_injector.hpp"
#include "http_types.hpp"
#include "realtime_hub.hpp"

namespace lumora::service {

class AdminApi {
 public:
  AdminApi(ChatStore& store, RealtimeHub& hub, FaultInjector& faults, std::string token)
      : store_(store), hub_(hub), faults_(faults), token_(std::move(token)) {}
  // path is the request path with the "/admin" prefix removed.
  HttpReply handle(const std::string& path, const HttpRequest& req);

 private:
  ChatStore& store_;
  RealtimeHub& hub_;
  FaultInjector& faults_;
  std::string token_;
};

}  // namespace lumora::service
