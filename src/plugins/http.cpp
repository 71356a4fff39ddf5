#include "plugins/http.hpp"

#include <stdexcept>

#include "shell/app.hpp"

namespace lumora {

void HttpPlugin::setup(App& app) {
  auto* resources = app.plugin<bridge::ResourceCommands>();
  if (!resources) throw std::runtime_error("http: the resource table is missing");
  proxy_ = std::make_unique<HttpProxy>(app.context().http_scope, resources->table());
}

bool HttpPlugin::handle(App&, std::string_view command, const bridge::Invocation& call,
                        bridge::Reply& reply) {
  if (command == "fetch") {
    proxy_->fetch(call, reply);
  } else if (command == "fetch_send") {
    proxy_->fetch_send(call, reply);
  } else if (command == "fetch_read_body") {
    proxy_->fetch_read_body(call, reply);
  } else if (command == "fetch_cancel") {
    proxy_->fetch_cancel(call, reply);
  } else if (command == "fetch_cancel_body") {
    proxy_->fetch_cancel_body(call, reply);
  } else {
    return false;
  }
  return true;
}

}  // namespace lumora
