// The REST API under /api: desktop login calls and chat endpoints, routed to the store.
#pragma once

#include "chat_store.hpp"
#include "http_types.hpp"
#include "media_store.hpp"

namespace lumora::service {

class ChatApi {
 public:
  ChatApi(ChatStore& store, MediaStore& media) : store_(store), media_(media) {}
  // path is the request path with the "/api" prefix removed.
  HttpReply handle(const std::string& path, const HttpRequest& req);

 private:
  HttpReply chat(const std::string& path, const HttpRequest& req, const std::string& me);

  ChatStore& store_;
  MediaStore& media_;
};

// The token of an "Authorization: Bearer <token>" header (scheme case-insensitive), or empty.
std::string bearer_token(const std::string& header);

}  // namespace lumora::service
