// The web login page at /chat/desktop-login: pick a demo member or create one by nickname;
// on success it opens lumora://login?ticket=… and shows the same ticket as a code to paste.
#pragma once

#include "chat_store.hpp"
#include "http_types.hpp"

namespace lumora::service {

class LoginPage {
 public:
  explicit LoginPage(ChatStore& store) : store_(store) {}
  HttpReply handle(const HttpRequest& req);

 private:
  HttpReply chooser(const std::string& notice);
  HttpReply ticket_page(const std::string& ticket, const std::string& nickname);

  ChatStore& store_;
};

std::string html_escape(const std::string& text);

// Whether a form post comes from a page of this service itself (and not from another site).
bool same_origin_post(const HttpRequest& req);

}  // namespace lumora::service
