#include "plugins/http.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/callback_guard.hpp"
#include "platform/tcp_connections.hpp"
#include "shell/app.hpp"
#include "shell/main_window.hpp"
#include "shell/resource_commands.hpp"

namespace lumora {

namespace {

// For soak runs and debugging: LUMORA_RESOURCE_TRACE=<seconds> prints, at that interval, how
// many resources the page holds in the shell and how many connections the shell has open, so a
// leak shows as a line that keeps growing.
void start_resource_trace(bridge::ResourceTable& table) {
  const char* setting = std::getenv("LUMORA_RESOURCE_TRACE");
  if (!setting) return;
  char* end = nullptr;
  long seconds = std::strtol(setting, &end, 10);
  if (end == setting || *end != '\0' || seconds < 1 || seconds > 3600) return;
  g_timeout_add_seconds(
      static_cast<guint>(seconds),
      [](gpointer data) -> gboolean {
        auto* resources = static_cast<bridge::ResourceTable*>(data);
        platform::guard_callback("resource trace", [&] {
          auto connections = platform::own_tcp_connections();
          std::fprintf(stderr, "resource-trace resources=%zu connections=%ld\n", resources->size(),
                       connections ? static_cast<long>(*connections) : -1L);
          std::fflush(stderr);
        });
        return G_SOURCE_CONTINUE;
      },
      &table);
}

}  // namespace

void HttpPlugin::setup(App& app) {
  auto* resources = app.plugin<ResourceCommands>();
  if (!resources) throw std::runtime_error("http: the resource table is missing");
  proxy_ = std::make_unique<HttpProxy>(app.context().http_scope, resources->table());
  // The table lives in a core command group that outlives the main loop.
  start_resource_trace(resources->table());
  // Answer bodies are read through the internal origin, each only by the page that asked for it.
  app.stream_routes().add(std::string(HttpProxy::kBodyPath),
                          [this, &app](std::string_view path, WebKitWebView* requester) {
                            return proxy_->open_body(path, [&](std::string_view label) {
                              MainWindow* window = app.window(label);
                              return window && window->web_view() == requester;
                            });
                          });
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
