#pragma once
#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "bridge/resource_table.hpp"
#include "bridge/scope.hpp"
#include "platform/gobject_ptr.hpp"

namespace lumora {

// The page's network fetch, carried by the shell: a request is prepared ("fetch"), sent
// ("fetch_send") and its body read back in chunks ("fetch_read_body"); requests and bodies are
// resources of the page and can be cancelled at any point. Every URL, the first and each
// redirect target, is checked against the scope before any traffic, and the request goes to
// exactly the URL that was checked. All network work is asynchronous on the thread's main
// context, so no call waits for the network.
class HttpProxy {
 public:
  // How long an answer body may wait unread before the shell lets it go: libsoup gives a
  // connection back only when its body is read to the end or closed, so a body the page forgot
  // would otherwise pin one of the host's few connections for good.
  static constexpr std::chrono::milliseconds kUnreadBodyTimeout{60'000};

  HttpProxy(bridge::Scope scope, bridge::ResourceTable& resources,
            std::chrono::milliseconds unread_body_timeout = kUnreadBodyTimeout);
  ~HttpProxy();
  HttpProxy(const HttpProxy&) = delete;
  HttpProxy& operator=(const HttpProxy&) = delete;

  // Each answers through the reply, at once or later; a kept reply is moved out.
  void fetch(const bridge::Invocation& call, bridge::Reply& reply);
  void fetch_send(const bridge::Invocation& call, bridge::Reply& reply);
  void fetch_read_body(const bridge::Invocation& call, bridge::Reply& reply);
  void fetch_cancel(const bridge::Invocation& call, bridge::Reply& reply);
  void fetch_cancel_body(const bridge::Invocation& call, bridge::Reply& reply);

  // Where answer bodies stream to the page on the internal origin: kBodyPath + rid + "/" + token,
  // the `bodyUrl` that "fetch_send" gives along with the body's id. The page's own fetch of it
  // reads the body without any bridge call, which is much faster than chunks through the bridge.
  static constexpr std::string_view kBodyPath = "/.http-body/";

  // The body a body URL's path names, handed over once: its token must match, and
  // `is_requesting_window` must say yes to the label of the window whose page made the request.
  // The body then streams from the network as the loader reads it and leaves the resource table at
  // its end; cancelling the body (or the page going away) stops it. Nothing when refused.
  GObjectPtr<GInputStream> open_body(
      std::string_view path,
      const std::function<bool(std::string_view label)>& is_requesting_window);

  // Largest chunk one body read returns (the flag byte comes on top).
  static constexpr std::size_t kChunkSize = 256 * 1024;
  // Redirects followed when the page does not say.
  static constexpr int kDefaultRedirections = 10;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace lumora
