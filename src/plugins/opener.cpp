#include "plugins/opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/callback_guard.hpp"
#include "platform/gobject_ptr.hpp"
#include "shell/app.hpp"

namespace lumora {

namespace {

struct LaunchOp {
  bridge::Reply reply;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  platform::guard_callback("opener", [&] {
    std::unique_ptr<LaunchOp> op(static_cast<LaunchOp*>(data));
    GErrorHolder error;
    if (g_app_info_launch_default_for_uri_finish(result, error.out())) {
      op->reply.ok();
    } else {
      op->reply.error(std::string("cannot open the url: ") + error.message());
    }
  });
}

}  // namespace

void OpenerPlugin::open_url(const bridge::Scope& scope, const std::string& url,
                            bridge::Reply reply) {
  if (!scope.allows(url)) {
    reply.error("url not allowed on the configured scope: " + url);
    return;
  }
  // Asynchronous: finding and starting the handler may take a while and must not hold the
  // window up.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched,
                                          new LaunchOp{std::move(reply)});
}

bool OpenerPlugin::handle(App& app, std::string_view command, const bridge::Invocation& call,
                          bridge::Reply& reply) {
  if (command != "open_url") return false;
  std::string url = bridge::string_arg(call, "url");
  // A program named by the page would let page content choose what runs on the computer; only
  // the member's default handler is used.
  if (auto with = call.args.find("with");
      call.args.is_object() && with != call.args.end() && !with->is_null()) {
    reply.error("opening with a chosen program is not supported");
    return true;
  }
  open_url(app.context().opener_scope, url, std::move(reply));
  return true;
}

}  // namespace lumora
